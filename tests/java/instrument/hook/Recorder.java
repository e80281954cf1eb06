package hook;

// The hook class of the instrumentation tests: every hook prints what it received, one
// line per call on the standard error stream, so that the standard output of an
// instrumented program stays that of the original. Ids are rebuilt from their halves as
// the agent rebuilds them and printed unsigned; lines are printed unsigned as well.
public final class Recorder {
    private Recorder() {
    }

    public static void __velkor_enterMethod(short low, short high, short line) {
        print("enter " + id(low, high) + " " + (line & 0xFFFF));
    }

    public static void __velkor_filter_enterMethod(short low, short high, short line) {
        print("fenter " + id(low, high) + " " + (line & 0xFFFF));
    }

    public static void __velkor_exitMethod(short low, short high) {
        print("exit " + id(low, high));
    }

    public static void __velkor_filter_exitMethod(short low, short high) {
        print("fexit " + id(low, high));
    }

    public static void __velkor_netIOMethod(short low, short high) {
        print("netio " + id(low, high));
    }

    public static void __velkor_linenumber_hint(short line) {
        print("line " + (line & 0xFFFF));
    }

    private static String id(short low, short high) {
        return Integer.toUnsignedString((high << 16) | (low & 0xFFFF));
    }

    private static synchronized void print(String event) {
        System.err.println("@hook " + Thread.currentThread().getId() + " " + event);
    }
}
