package bk;

final class Arith {
    private Arith() {
    }

    static int fib(int n) {
        if (n < 2) {
            return n;
        }
        return fib(n - 1) + fib(n - 2);
    }

    static int gcd(int a, int b) {
        while (b != 0) {
            int t = a % b;
            a = b;
            b = t;
        }
        return a;
    }

    static String mix(long l, double d, float f, short s, byte b, char c) {
        long a = l * 3 - s;
        double e = d * f + b;
        float g = (float) (e / 2) + c;
        return a + ":" + e + ":" + g + ":" + (a > e ? "gt" : "le") + ":" + Math.max(l, s);
    }

    static int steps(int n) {
        int count = 0;
        for (long v = n; v != 1; count++) {
            v = (v & 1) == 0 ? v / 2 : 3 * v + 1;
        }
        return count;
    }

    // Its loop jumps back to the method's very first instruction.
    static int loopFromTheTop(int n) {
        int total = 0;
        do {
            total += n;
        } while (--n > 0);
        return total;
    }

    static void nothing() {
    }
}
