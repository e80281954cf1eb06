package allocbench;

/**
 * The cost of one recorded allocation: a loop allocates small objects, keeping the last
 * few thousand in a ring so that the rest die young (and their frees arrive too). Prints
 * the median, least and most nanoseconds per allocation over the timed rounds:
 * "RESULT median M min A max B".
 */
public class AllocCost {

    private static final Item[] RING = new Item[4096];

    static int allocate(int count) {
        int sum = 0;
        for (int i = 0; i < count; i++) {
            Item item = new Item(i);
            RING[i & (RING.length - 1)] = item;
            sum += item.value;
        }
        return sum;
    }

    public static void main(String[] args) {
        int count = Integer.parseInt(args[0]);
        int warmups = Integer.parseInt(args[1]);
        int rounds = Integer.parseInt(args[2]);
        long sink = 0;
        for (int i = 0; i < warmups; i++) {
            sink += allocate(count);
        }
        double[] perAllocation = new double[rounds];
        for (int i = 0; i < rounds; i++) {
            long start = System.nanoTime();
            sink += allocate(count);
            perAllocation[i] = (System.nanoTime() - start) / (double) count;
        }
        java.util.Arrays.sort(perAllocation);
        System.out.println("RESULT median " + perAllocation[rounds / 2] + " min " + perAllocation[0] + " max "
                + perAllocation[rounds - 1] + " sink " + (sink & 1));
    }
}
