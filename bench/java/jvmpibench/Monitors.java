package jvmpibench;

// Two threads hand a turn back and forth rounds times with wait and notify on one lock,
// and race for a second lock: monitor waits, contended enters and their ends.
public class Monitors {
    static final Object TURN = new Object();
    static final Object RACE = new Object();
    static int owner;
    static long counter;

    public static void main(String[] args) throws Exception {
        final int rounds = Integer.parseInt(args[0]);
        long events = Bench.events(54, 55, 57, 58);
        long start = System.nanoTime();
        Thread[] players = new Thread[2];
        for (int p = 0; p < 2; p++) {
            final int me = p;
            players[p] = new Thread(new Runnable() {
                public void run() {
                    for (int i = 0; i < rounds; i++) {
                        synchronized (TURN) {
                            while (owner != me) {
                                try {
                                    TURN.wait();
                                } catch (InterruptedException e) {
                                    return;
                                }
                            }
                            owner = 1 - me;
                            TURN.notifyAll();
                        }
                        for (int k = 0; k < 10; k++) {
                            synchronized (RACE) {
                                counter++;
                            }
                        }
                    }
                }
            }, "player-" + p);
            players[p].start();
        }
        for (Thread player : players) {
            player.join();
        }
        long time = System.nanoTime() - start;
        Bench.result(time, Bench.events(54, 55, 57, 58) - events);
    }
}
