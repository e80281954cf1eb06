package e2ehelp;

import com.velkor.agent.Controller;

import java.util.concurrent.CountDownLatch;

/**
 * Offline snapshots saved one after another by a daemon thread while the program ends:
 * the last one is under way when the VM shuts down. Saves to FOLDER/snapshot-N.vlk.
 */
public final class SavingDaemon {

    private SavingDaemon() {
    }

    public static void main(String[] args) throws InterruptedException {
        final String folder = args[0];
        final CountDownLatch firstSaved = new CountDownLatch(1);
        Thread saver = new Thread("e2e-saver") {
            @Override
            public void run() {
                for (int i = 0; ; i++) {
                    if (Controller.saveSnapshot(folder + "/snapshot-" + i + ".vlk")) {
                        firstSaved.countDown();
                    }
                }
            }
        };
        saver.setDaemon(true);
        saver.start();
        firstSaved.await();
        Handshake.say("first saved");

    }
}
