package jvmpibench;

import jvmpitest.Agent;

// What every benchmark program shares: the events the agent counted and the result line
// that the benchmark driver reads.
final class Bench {
    static final boolean LAYER = Boolean.getBoolean("bench.layer");

    private Bench() {
    }

    // Events of the given JVMPI types delivered so far (0 without the layer).
    static long events(int... types) {
        long sum = 0;
        if (LAYER) {
            for (int type : types) {
                sum += Agent.checkpoint("events", Integer.toString(type));
            }
        }
        return sum;
    }

    static void result(long nanoseconds, long events) {
        System.out.println("RESULT " + nanoseconds + " " + events);
    }
}
