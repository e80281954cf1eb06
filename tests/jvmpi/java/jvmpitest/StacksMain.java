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
        synchronized (LOCK) {
            blocker.start();
            waiter.start();
            waitForState(blocker, Thread.State.BLOCKED);
            waitForState(waiter, Thread.State.WAITING);
            Agent.checkpoint("status", "spinner");
            Agent.checkpoint("status", "blocker");
            Agent.checkpoint("status", "waiter");
            Agent.checkpoint("traceOf", "blocker");
            Agent.checkpoint("traceOf", "waiter");

            Agent.checkpoint("hasRun", "spinner");
            long firstForWaiter = Agent.checkpoint("hasRun", "waiter");
            Thread.sleep(50);
            System.out.println("hasRun first=" + firstForWaiter + " spinner=" + Agent.checkpoint("hasRun", "spinner")
                               + " waiter=" + Agent.checkpoint("hasRun", "waiter"));
            System.out.println("suspend=" + Agent.checkpoint("suspend", "spinner"));
            Agent.checkpoint("status", "spinner");
            long before = spins;
            Thread.sleep(100);
            System.out.println("advancedWhileSuspended=" + (spins != before));
            System.out.println("resume=" + Agent.checkpoint("resume", "spinner"));
            before = spins;
            Thread.sleep(100);
            System.out.println("advancedAfterResume=" + (spins != before));
        }
        stop = true;
        synchronized (CONDITION) {
            CONDITION.notifyAll();
        }
        spinner.join();
        blocker.join();
        waiter.join();
    }

    static void waitForState(Thread thread, Thread.State state) throws InterruptedException {
        for (int i = 0; i < 500 && thread.getState() != state; i++) {
            Thread.sleep(5);
        }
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
