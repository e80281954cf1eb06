package com.velkor.agent;

/**
 * The Java side of the telemetry: a daemon thread that hands the heap's size and use to
 * the agent, which adds one telemetry row per call and answers the pause in
 * milliseconds until the next one.
 */
final class Sampler implements Runnable {

    static final String THREAD_NAME = "_velkor_telemetry";

    private static final int SHORTEST_PAUSE = 10;
    private static final int LONGEST_PAUSE = 60000;

    private static boolean started;

    private Sampler() {
    }

    /** Starts the thread once, when the agent is there and agrees. */
    static synchronized void start() {
        if (started) {
            return;
        }
        started = true;
        try {
            if (!initNative()) {
                return;
            }
            Thread thread = new Thread(new Sampler(), THREAD_NAME);
            thread.setDaemon(true);
            thread.start();
        } catch (Throwable t) {
            // no agent, no telemetry
        }
    }

    @Override
    public void run() {
        Runtime runtime = Runtime.getRuntime();
        while (true) {
            int pause;
            try {
                long total = runtime.totalMemory();
                pause = doSampling(total, total - runtime.freeMemory());
            } catch (Throwable t) {
                return;
            }
            try {
                Thread.sleep(Math.max(SHORTEST_PAUSE, Math.min(LONGEST_PAUSE, pause)));
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    private static native boolean initNative();

    /** One telemetry row from the heap's size and its used part, in bytes; answers the pause. */
    private static native int doSampling(long heapSize, long heapUsed);
}
