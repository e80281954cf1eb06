package jvmpitest;

// Calls into the test agent, which performs the action named by what on this thread.
public final class Agent {
    private Agent() {
    }

    public static native long checkpoint(String what, String text, Object object);

    public static long checkpoint(String what, String text) {
        return checkpoint(what, text, null);
    }

    public static long checkpoint(String what) {
        return checkpoint(what, null, null);
    }
}
