package hookbench;

/** Natives of libhook_cost_floor.so: each reads the clock as the agent's hooks do, nothing else. */
final class Floor {

    private Floor() {
    }

    static native void enter(int methodId, short line);

    static native void exit(int methodId);
}
