package bk;

// The same switches behind 0 to 3 bytes of other code, so that each kind meets every
// padding; inserted code moves them again.
final class Switches {
    private Switches() {
    }

    enum Colour { RED, GREEN, BLUE }

    static int table0(int i) {
        switch (i) {
            case 0: return 10;
            case 1: return 11;
            case 2: return 12;
            case 3: return 13;
            case 5: return 15;
            default: return 0;
        }
    }

    static int table1(int i) {
        int j = i;
        switch (j) {
            case 0: return 20;
            case 1: return 21;
            case 2: return 22;
            case 4: return 24;
            default: return 1;
        }
    }

    static int table2(int i) {
        switch (-i) {
            case -3: return 30;
            case -2: return 31;
            case -1: return 32;
            case 0: return 33;
            default: return 2;
        }
    }

    static int table3(int i) {
        int j = 7;
        switch (i) {
            case 6: j = 40; break;
            case 7: j = 41; break;
            case 8: j = 42; break;
            case 9: j = 43; break;
            default: j += i;
        }
        return j;
    }

    static int lookup0(int i) {
        switch (i) {
            case -2000: return 50;
            case 0: return 51;
            case 5000: return 52;
            case 100000: return 53;
            default: return 5;
        }
    }

    static int lookup1(int i) {
        int j = i;
        switch (j) {
            case -1000: return 60;
            case 3000: return 61;
            case 9000: return 62;
            default: return 6;
        }
    }

    static int lookup2(int i) {
        int j = i + 1;
        switch (j) {
            case 1: return 70;
            case 4001: return 71;
            case 11001: return 72;
            default: return 7;
        }
    }

    static int lookup3(int i) {
        int j = 7;
        switch (i) {
            case 1000: j = 80; break;
            case 6000: j = 81; break;
            case 10000: j = 82; break;
            default: j -= 1;
        }
        return j;
    }

    static String named(String name) {
        switch (name) {
            case "alpha": return "A";
            case "beta": return "B";
            default: return "?";
        }
    }

    static String colour(Colour c) {
        switch (c) {
            case RED: return "r";
            case GREEN: return "g";
            default: return "b";
        }
    }

    static int inLoop(int n) {
        int total = 0;
        for (int i = 0; i < n; i++) {
            switch (i % 7) {
                case 0: total += Arith.gcd(i, 21); break;
                case 1: total -= 1; break;
                case 3: continue;
                case 4: total *= 2; break;
                default: total += i;
            }
            total %= 100000;
        }
        return total;
    }
}
