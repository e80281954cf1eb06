package probe;

// What code inserted into the test classes calls. It is never itself rewritten; it
// prints its counts to the standard error stream when the VM ends, so the standard
// output of a rewritten program stays that of the original.
public final class Counter {
    private static final int METHODS = 4096;
    private static final int[] enters = new int[METHODS];
    private static final int[] exits = new int[METHODS];
    private static long beforeCalls;
    private static long afterCalls;
    private static long handlers;

    static {
        Runtime.getRuntime().addShutdownHook(new Thread("_counter_report") {
            public void run() {
                report();
            }
        });
    }

    private Counter() {
    }

    public static synchronized void enter(int method) {
        enters[method & (METHODS - 1)]++;
    }

    public static synchronized void exit(int method) {
        exits[method & (METHODS - 1)]++;
    }

    public static synchronized void beforeCall() {
        beforeCalls++;
    }

    public static synchronized void afterCall() {
        afterCalls++;
    }

    public static synchronized void handler() {
        handlers++;
    }

    static synchronized void report() {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < METHODS; i++) {
            if (enters[i] != 0 || exits[i] != 0) {
                text.append("method ").append(i).append(' ').append(enters[i]).append(' ').append(exits[i]).append('\n');
            }
        }
        text.append("calls ").append(beforeCalls).append(' ').append(afterCalls).append('\n');
        text.append("handlers ").append(handlers).append('\n');
        System.err.print(text);
        System.err.flush();
    }
}
