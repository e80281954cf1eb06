package jvmpitest;

// Threads in known places: the test reads the expected lines from the markers here.
public class StacksMain {
    static final Object LOCK = new Object();
    static final Object CONDITION = new Object();
    static volatile boolean stop;
    static volatile long spins;

    public static void main(String[] args) throws Exception {
        level1();
        Thread spinner = new Thread(new Runnable() {
            public void run() {
                while (!stop) {
                    spins++;
                }
            }
        }, "spinner");
        Thread blocker = new Thread(new Runnable() {
            public void run() {
                blocked();
            }
        }, "blocker");
        Thread waiter = new Thread(new Runnable() {
            public void run() {
                waiting();
            }
        }, "waiter");
        spinner.start();
        Await.started(spinner);
        synchronized (LOCK) {
            blocker.start();
            waiter.start();
            Await.state(blocker, Thread.State.BLOCKED);
            Await.entering(blocker, LOCK);
            Await.state(waiter, Thread.State.WAITING);
            Await.waiting(waiter, CONDITION);
            Agent.checkpoint("status", "spinner");
            Agent.checkpoint("status", "blocker");
            Agent.checkpoint("status", "waiter");
            Agent.checkpoint("traceOf", "blocker");
            Agent.checkpoint("traceOf", "waiter");

            // A thread has run when its CPU clock moved since the last question.
            long firstForWaiter = Agent.checkpoint("hasRun", "waiter");
            Agent.checkpoint("hasRun", "spinner");
            awaitSpins("spinner to spin on");
            long spinnerAgain = Agent.checkpoint("hasRun", "spinner");
            // The waiter runs on a moment after its state says WAITING, until it parks.
            Await.until("waiter to stop running", new Await.Condition() {
                public boolean holds() {
                    return Agent.checkpoint("hasRun", "waiter") == 0;
                }
            });
            System.out.println("hasRun first=" + firstForWaiter + " spinner=" + spinnerAgain);

            System.out.println("suspend=" + Agent.checkpoint("suspend", "spinner"));
            Agent.checkpoint("status", "spinner");
            long before = spins;
            // 20 ms of this thread's CPU time, in which a spinner that was not stopped moves on.
            Agent.checkpoint("cputime");
            System.out.println("advancedWhileSuspended=" + (spins != before));
            System.out.println("resume=" + Agent.checkpoint("resume", "spinner"));
            awaitSpins("spinner to spin on after its resumption");
            System.out.println("advancedAfterResume=true");  // reached once the spinner moved on
        }
        stop = true;
        synchronized (CONDITION) {
            CONDITION.notifyAll();
        }
        spinner.join();
        blocker.join();
        waiter.join();
    }

    static void awaitSpins(String what) throws Exception {
        final long before = spins;
        Await.until(what, new Await.Condition() {
            public boolean holds() {
                return spins != before;
            }
        });
    }

    static void level1() {
        level2(); // marker:level1
    }

    static void level2() {
        level3(); // marker:level2
    }

    static void level3() {
        Agent.checkpoint("trace"); // marker:level3
    }

    static void blocked() {
        synchronized (LOCK) { spins++; } // marker:blocked
    }

    static void waiting() {
        synchronized (CONDITION) {
            while (!stop) {
                try {
                    CONDITION.wait(); // marker:waiting
                } catch (InterruptedException e) {
                    return;
                }
            }
        }
    }
}
