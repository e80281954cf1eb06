package corpus;

import java.io.Closeable;
import java.io.IOException;

/** Exceptions, finally, synchronisation, switches and deprecated members. */
public class Control {
    private final Object lock = new Object();
    private int state;

    public int guarded(int x) throws IOException, InterruptedException {
        try {
            if (x < 0) {
                throw new IOException("negative");
            }
            return 100 / x;
        } catch (ArithmeticException e) {
            return -1;
        } finally {
            state++;
        }
    }

    public int nested(String s) {
        int r = 0;
        try {
            try {
                r = Integer.parseInt(s);
            } catch (NumberFormatException | NullPointerException e) {
                r = -2;
                throw new IllegalStateException(e);
            } finally {
                r += 10;
            }
        } catch (IllegalStateException e) {
            r += 1000;
        }
        return r;
    }

    public void resources(Closeable a, Closeable b) throws IOException {
        try (Closeable first = a; Closeable second = b) {
            state += first.hashCode() + second.hashCode();
        }
    }

    public void locked(int v) {
        synchronized (lock) {
            state = v;
            synchronized (this) {
                state += v;
            }
        }
    }

    public int table(int k) {
        switch (k) {
            case 0: return 10;
            case 1: return 11;
            case 2: return 12;
            case 3: return 13;
            case 4: return 14;
            case 5: return 15;
            case 6: return 16;
            default: return -1;
        }
    }

    public int lookup(int k) {
        switch (k) {
            case -1000000: return 1;
            case -7: return 2;
            case 12: return 3;
            case 9999: return 4;
            case Integer.MAX_VALUE: return 5;
            default: return 0;
        }
    }

    public int words(String w) {
        switch (w) {
            case "alpha": return 1;
            case "beta": return 2;
            case "gamma": return 3;
            case "Aa": return 4;
            case "BB": return 5;
            default: return 0;
        }
    }

    /** @deprecated replaced by {@link #table(int)} */
    @Deprecated
    public int old(int k) {
        return table(k) + lookup(k);
    }

    @Deprecated
    public static long OLD_FIELD = 5L;

    public long loops(long n) {
        long sum = 0;
        outer:
        for (long i = 0; i < n; i++) {
            for (int j = 0; j < 10; j++) {
                if (j == i) continue outer;
                if (sum > 1_000_000_000_000L) break outer;
                sum += i * j;
            }
        }
        do {
            sum >>>= 1;
        } while (sum > 1000);
        return sum;
    }
}
