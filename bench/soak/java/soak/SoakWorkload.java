package soak;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;

// The soak run's program: worker threads that recurse, allocate objects that die young and
// objects that live long (a bounded store that keeps replacing its entries, so the heap
// stays bounded), and contend for one monitor, until the given number of seconds has passed.
// Usage: SoakWorkload <seconds> <threads>
public class SoakWorkload {

    static final int STORE_SIZE = 20000;

    static final Object sharedLock = new Object();
    static final Object[] store = new Object[STORE_SIZE];
    static long sharedCounter;
    static volatile boolean stop;

    static final class Payload {
        final int[] values;
        final String label;
        Payload next;

        Payload(int size, String label) {
            this.values = new int[size];
            this.label = label;
        }
    }

    static final class Worker extends Thread {
        private final Random random;
        long operations;
        long checksum;

        Worker(int index) {
            super("soak-worker-" + index);
            this.random = new Random(1000 + index);
        }

        public void run() {
            while (!stop) {
                checksum += recurse(8 + random.nextInt(8));
                checksum += shortLived(50 + random.nextInt(50));
                longLived();
                contend();
                if (random.nextInt(100) == 0) {
                    checksum += throwAndCatch(5);
                }
                operations++;
            }
        }

        // A call tree a few levels deep that also allocates on its way.
        int recurse(int depth) {
            if (depth <= 0) {
                return new Payload(4, null).values.length;
            }
            int left = recurse(depth - 1);
            return depth % 3 == 0 ? left + recurse(depth - 2) : left + 1;
        }

        // Objects that die before the next collection.
        long shortLived(int count) {
            long sum = 0;
            List<Object> local = new ArrayList<Object>();
            for (int i = 0; i < count; i++) {
                Payload payload = new Payload(1 + (i & 15), null);
                payload.values[0] = i;
                local.add(payload);
                sum += payload.values[0];
            }
            StringBuilder text = new StringBuilder();
            for (int i = 0; i < 8; i++) {
                text.append(i).append(',');
            }
            Map<String, Integer> map = new HashMap<String, Integer>();
            map.put(text.toString(), Integer.valueOf(count));
            return sum + local.size() + map.size();
        }

        // Objects that survive several collections before the store replaces them.
        void longLived() {
            int slot = random.nextInt(STORE_SIZE);
            Payload chain = new Payload(8, "slot" + slot);
            chain.next = new Payload(2, null);
            store[slot] = chain;
        }

        void contend() {
            synchronized (sharedLock) {
                sharedCounter++;
                for (int i = 0; i < 200; i++) {
                    checksum += i ^ sharedCounter;
                }
            }
        }

        int throwAndCatch(int depth) {
            try {
                thrower(depth);
            } catch (IllegalStateException e) {
                return 1;
            }
            return 0;
        }

        void thrower(int depth) {
            if (depth == 0) {
                throw new IllegalStateException("soak");
            }
            thrower(depth - 1);
        }
    }

    public static void main(String[] args) throws InterruptedException {
        long seconds = args.length > 0 ? Long.parseLong(args[0]) : 600;
        int threads = args.length > 1 ? Integer.parseInt(args[1]) : 4;
        Worker[] workers = new Worker[threads];
        for (int i = 0; i < threads; i++) {
            workers[i] = new Worker(i);
            workers[i].start();
        }
        System.out.println("soak workload started, " + threads + " threads, " + seconds + " s");
        long end = System.currentTimeMillis() + seconds * 1000;
        long now;
        while ((now = System.currentTimeMillis()) < end) {
            Thread.sleep(Math.min(1000, end - now));
        }
        stop = true;
        long operations = 0;
        for (int i = 0; i < threads; i++) {
            workers[i].join();
            operations += workers[i].operations;
        }
        System.out.println("soak workload done, " + operations + " operations, counter " + sharedCounter);
    }
}
