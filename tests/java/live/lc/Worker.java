package lc;

// A plain application class with a run method, a loop and a handler.
public class Worker implements Runnable {
    private final int rounds;
    private int total;

    public Worker(int rounds) {
        this.rounds = rounds;
    }

    public void run() {
        for (int i = 1; i <= rounds; i++) {
            total += step(i);
        }
    }

    int step(int i) {
        try {
            return Integer.parseInt(Integer.toString(i));
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    public int total() {
        return total;
    }
}
