package jvmpitest;

import java.util.concurrent.CountDownLatch;

// What a test program waits for before it looks. Each wait polls for the very fact the program
// needs next, with a bound that only a hang reaches (the test passes it in, below its own
// bound on the whole run); past the bound the run ends with a message naming that fact, so a
// hand-shake that never came is a clear failure, never a look at the wrong moment.
final class Await {
    static final long BOUND_MILLIS = Long.getLong("jvmpitest.boundMillis", 120000L);

    interface Condition {
        boolean holds() throws Exception;
    }

    private Await() {
    }

    static void until(String what, Condition condition) throws Exception {
        long start = System.nanoTime();
        while (!condition.holds()) {
            if (System.nanoTime() - start > BOUND_MILLIS * 1000000L) {
                System.err.println("TIMED OUT after " + BOUND_MILLIS + " ms waiting for " + what);
                System.exit(3);
            }
            Thread.sleep(1);
        }
    }

    static void latch(String what, final CountDownLatch latch) throws Exception {
        until(what, new Condition() {
            public boolean holds() {
                return latch.getCount() == 0;
            }
        });
    }

    static void state(final Thread thread, final Thread.State state) throws Exception {
        until(thread.getName() + " to be " + state, new Condition() {
            public boolean holds() {
                return thread.getState() == state;
            }
        });
    }

    // The thread's state changes before the VM puts the thread in the monitor's lists; a
    // program that needs it there asks the monitor itself.
    static void entering(final Thread thread, final Object monitor) throws Exception {
        until(thread.getName() + " to be listed entering " + monitor.getClass().getName(), new Condition() {
            public boolean holds() {
                return Agent.checkpoint("monitorEntering", thread.getName(), monitor) == 1;
            }
        });
    }

    static void waiting(final Thread thread, final Object monitor) throws Exception {
        until(thread.getName() + " to be listed in the wait set of " + monitor.getClass().getName(), new Condition() {
            public boolean holds() {
                return Agent.checkpoint("monitorWaiting", thread.getName(), monitor) == 1;
            }
        });
    }

    // The thread's start event has reached the agent, which then knows the thread's env.
    static void started(final Thread thread) throws Exception {
        until("the start event of " + thread.getName(), new Condition() {
            public boolean holds() {
                return Agent.checkpoint("threadKnown", thread.getName()) == 1;
            }
        });
    }
}
