package hookbench;

import java.util.Arrays;

/**
 * The cost of one instrumented call pair: a loop calls a small method, and the median
 * time per call of several timed rounds (after warm-up rounds) is printed as
 * "RESULT <mode> <ns per call>". Mode "plain" calls {@link Target#small}, which the agent
 * instruments when it runs; mode "floor" calls {@link FloorTarget#small}, the same method
 * with two native calls of {@link Floor} around its body, as the agent's hooks are placed.
 *
 * Arguments: mode iterations warm-up-rounds timed-rounds. Mode floor loads the library
 * named by the system property hookbench.floor.
 */
public final class HookCost {

    /** Kept so that the compiler cannot drop the loops' work. */
    static volatile int sink;

    private HookCost() {
    }

    public static void main(String[] args) {
        String mode = args[0];
        int iterations = Integer.parseInt(args[1]);
        int warmups = Integer.parseInt(args[2]);
        int rounds = Integer.parseInt(args[3]);
        boolean floor = mode.equals("floor");
        if (floor) {
            System.load(System.getProperty("hookbench.floor"));
        } else if (!mode.equals("plain")) {
            throw new IllegalArgumentException("mode plain or floor: " + mode);
        }
        long[] times = new long[rounds];
        for (int round = -warmups; round < rounds; round++) {
            long elapsed = floor ? floorLoop(iterations) : plainLoop(iterations);
            if (round >= 0) {
                times[round] = elapsed;
            }
        }
        Arrays.sort(times);
        double median = rounds % 2 == 1 ? times[rounds / 2] : (times[rounds / 2 - 1] + times[rounds / 2]) / 2.0;
        System.out.println("RESULT " + mode + " " + String.format("%.2f", median / iterations)
                + " min " + String.format("%.2f", (double) times[0] / iterations)
                + " max " + String.format("%.2f", (double) times[rounds - 1] / iterations));
    }

    private static long plainLoop(int iterations) {
        int sum = 0;
        long start = System.nanoTime();
        for (int i = 0; i < iterations; i++) {
            sum += Target.small(i);
        }
        long elapsed = System.nanoTime() - start;
        sink += sum;
        return elapsed;
    }

    private static long floorLoop(int iterations) {
        int sum = 0;
        long start = System.nanoTime();
        for (int i = 0; i < iterations; i++) {
            sum += FloorTarget.small(i);
        }
        long elapsed = System.nanoTime() - start;
        sink += sum;
        return elapsed;
    }
}
