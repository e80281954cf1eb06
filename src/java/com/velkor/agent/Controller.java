package com.velkor.agent;

/**
 * Profiling commands that an application gives itself. Each answers what the agent
 * answers, and false when the agent is absent or did not start.
 */
public final class Controller {

    private Controller() {
    }

    /** Starts CPU recording; reset clears what was recorded before. */
    public static boolean startCPURecording(boolean reset) {
        try {
            return startCPURecording0(reset);
        } catch (Throwable t) {
            return false;
        }
    }

    public static boolean stopCPURecording() {
        try {
            return stopCPURecording0();
        } catch (Throwable t) {
            return false;
        }
    }

    /** Writes the session to path; only an agent in offline mode does. */
    public static boolean saveSnapshot(String path) {
        if (path == null) {
            return false;
        }
        try {
            return saveSnapshot0(path);
        } catch (Throwable t) {
            return false;
        }
    }

    /**
     * Takes a heap dump; reachableOnly keeps what the GC roots reach, recordedOnly moves
     * objects without a recorded allocation out of the first data set.
     */
    public static boolean triggerHeapDump(boolean reachableOnly, boolean recordedOnly) {
        try {
            return triggerHeapDump0(reachableOnly, recordedOnly);
        } catch (Throwable t) {
            return false;
        }
    }

    /** Starts allocation recording; reset clears what was recorded before. */
    public static boolean startAllocRecording(boolean reset) {
        try {
            return startAllocRecording0(reset);
        } catch (Throwable t) {
            return false;
        }
    }

    public static boolean stopAllocRecording() {
        try {
            return stopAllocRecording0();
        } catch (Throwable t) {
            return false;
        }
    }

    private static native boolean startCPURecording0(boolean reset);

    private static native boolean stopCPURecording0();

    private static native boolean saveSnapshot0(String path);

    private static native boolean triggerHeapDump0(boolean reachableOnly, boolean recordedOnly);

    private static native boolean startAllocRecording0(boolean reset);

    private static native boolean stopAllocRecording0();
}
