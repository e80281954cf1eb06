package jvmpibench;

// Allocates count small objects, keeping a short window of them alive.
public class Allocations {
    static final class Small {
        final int value;

        Small(int value) {
            this.value = value;
        }
    }

    public static void main(String[] args) {
        int count = Integer.parseInt(args[0]);
        Object[] window = new Object[1024];
        long sum = 0;
        long events = Bench.events(4);
        long start = System.nanoTime();
        for (int i = 0; i < count; i++) {
            Small small = new Small(i);
            window[i & 1023] = small;
            sum += small.value;
        }
        long time = System.nanoTime() - start;
        Bench.result(time, Bench.events(4) - events);
        if (sum == 42) {
            System.out.println(window[0]);
        }
    }
}
