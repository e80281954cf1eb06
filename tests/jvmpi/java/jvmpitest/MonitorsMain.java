package jvmpitest;

// A known contention and a known wait, with a monitor dump taken while both last.
public class MonitorsMain {
    // Far longer than any run: the waiter's timed wait is ended by notifyAll.
    static final long WAITER_TIMEOUT = 600000;
    static final Object LOCK = new LockObject();
    static final Object CONDITION = new ConditionObject();
    static volatile boolean released;

    static class LockObject {
    }

    static class ConditionObject {
    }

    public static void main(String[] args) throws Exception {
        Thread contender = new Thread(new Runnable() {
            public void run() {
                synchronized (LOCK) {
                    released = true;
                }
            }
        }, "contender");
        Thread waiter = new Thread(new Runnable() {
            public void run() {
                synchronized (CONDITION) {
                    try {
                        CONDITION.wait(WAITER_TIMEOUT);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }, "waiter");
        Thread sleeper = new Thread(new Runnable() {
            public void run() {
                synchronized (CONDITION) {
                    try {
                        CONDITION.wait(50);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }, "sleeper");
        Agent.checkpoint("env", "main");
        synchronized (LOCK) {
            waiter.start();
            contender.start();
            Await.entering(contender, LOCK);
            Await.waiting(waiter, CONDITION);
            Agent.checkpoint("monitordump", args[0]);
        }
        contender.join();
        synchronized (CONDITION) {
            CONDITION.notifyAll();
        }
        waiter.join();
        sleeper.start();
        sleeper.join();
    }
}
