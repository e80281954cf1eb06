package sample;

import com.velkor.agent.Controller;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;

/**
 * A small program with hot spots of known shape: counting primes by trial division
 * (isPrime is the hottest method), a recursive Fibonacci, sorting words on two threads,
 * and building text. Run it through scripts/profile-sample.sh.
 *
 * With a path as argument it asks the agent to save an offline snapshot there when it
 * is done (the agent started with the option "offline"; see the README).
 */
public class Hotspots {

    public static void main(String[] args) throws InterruptedException {
        System.out.println("primes below 60000: " + countPrimes(60000));
        System.out.println("fib(27) = " + fib(27));
        Sorter first = new Sorter(1);
        Sorter second = new Sorter(2);
        first.start();
        second.start();
        first.join();
        second.join();
        System.out.println("sorted " + (first.sorted + second.sorted) + " words");
        System.out.println("text of " + buildText(20000).length() + " characters");
        if (args.length > 0) {
            System.out.println("snapshot saved: " + Controller.saveSnapshot(args[0]));
        }
    }

    static int countPrimes(int below) {
        int count = 0;
        for (int n = 2; n < below; n++) {
            if (isPrime(n)) {
                count++;
            }
        }
        return count;
    }

    static boolean isPrime(int n) {
        for (int divisor = 2; divisor < n; divisor++) {
            if (n % divisor == 0) {
                return false;
            }
        }
        return true;
    }

    static int fib(int n) {
        return n < 2 ? n : fib(n - 1) + fib(n - 2);
    }

    static String buildText(int words) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < words; i++) {
            text.append(word(i)).append(' ');
        }
        return text.toString();
    }

    static String word(int seed) {
        return Integer.toString(seed * 7919, 36);
    }

    /** Sorts random words, a batch at a time. */
    static final class Sorter extends Thread {
        private final Random random;
        int sorted;

        Sorter(int seed) {
            super("sorter-" + seed);
            random = new Random(seed);
        }

        @Override
        public void run() {
            for (int batch = 0; batch < 20; batch++) {
                sorted += sortBatch();
            }
        }

        int sortBatch() {
            List<String> words = new ArrayList<String>();
            for (int i = 0; i < 5000; i++) {
                words.add(word(random.nextInt()));
            }
            Collections.sort(words);
            return words.size();
        }
    }
}
