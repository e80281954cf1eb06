package jvmpitest;

import java.util.concurrent.CountDownLatch;

// Busy threads while the VM exits: events that arrive during its death must do no harm.
public class DeathMain {
    static final Object LOCK = new Object();
    static volatile Object sink;

    public static void main(String[] args) throws Exception {
        final CountDownLatch busyAll = new CountDownLatch(4);
        for (int t = 0; t < 4; t++) {
            Thread busy = new Thread(new Runnable() {
                public void run() {
                    for (long round = 0;; round++) {
                        if (round == 1000) {
                            busyAll.countDown();
                        }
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
        Await.latch("every busy thread to be well under way", busyAll);
        System.exit(0);
    }
}
