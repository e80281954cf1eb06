package jvmpitest;

// Busy threads while the VM exits: events that arrive during its death must do no harm.
public class DeathMain {
    static final Object LOCK = new Object();
    static volatile Object sink;

    public static void main(String[] args) throws Exception {
        for (int t = 0; t < 4; t++) {
            Thread busy = new Thread(new Runnable() {
                public void run() {
                    while (true) {
                        synchronized (LOCK) {
                            sink = new int[16];
                        }
                        sink = new Object();
                    }
                }
            }, "busy-" + t);
            busy.setDaemon(true);
            busy.start();
        }
        Thread.sleep(300);
        System.exit(0);
    }
}
