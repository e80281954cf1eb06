package app;

import app.lib.Lib;

// The scenarios whose hook calls the tests compare one by one. Each scenario is one
// method of this class called from main; its result goes to the standard output.
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        System.out.println("calls " + calls());
        System.out.println("thrown " + thrown());
        System.out.println("deep " + deep());
        System.out.println("nested " + nested());
        System.out.println("parse " + parse("x"));
        System.out.println("countdown " + countdown(3));
        System.out.println("lib " + lib());
        System.out.println("fragile " + fragile());
        System.out.println("recursive " + recursive(2));
    }

    // A call into an instrumented method.
    static int calls() {
        return twice(3) + 1; // @calls-twice
    }

    static int twice(int x) {
        return x * 2;
    }

    // An exception that leaves an instrumented callee through its catch-all handler.
    static String thrown() {
        try {
            fail(); // @thrown-fail
            return "no";
        } catch (IllegalStateException e) {
            return "caught";
        }
    }

    static void fail() {
        throw new IllegalStateException(); // @fail-new
    }

    // One exception that leaves two instrumented methods.
    static String deep() {
        try {
            middle();
            return "no";
        } catch (IllegalStateException e) {
            return "caught";
        }
    }

    static void middle() {
        fail();
    }

    // A filtered call that calls back into instrumented code.
    static String nested() {
        return String.valueOf(new Named("named")); // @nested-valueOf
    }

    // A filtered call that ends in an exception.
    static int parse(String text) {
        try {
            return Integer.parseInt(text); // @parse-parseInt
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    // Its loop branches back to the method's first instruction.
    static int countdown(int n) {
        while (true) {
            if (n <= 0) {
                return n;
            }
            n--;
        }
    }

    // A call into the package that the filters name.
    static int lib() {
        return Lib.compute(2); // @lib-compute
    }

    static String fragile() {
        try {
            new Fragile(-1); // @fragile-new
            return "no";
        } catch (IllegalArgumentException e) {
            return "refused";
        }
    }

    static int recursive(int depth) {
        return depth == 0 ? 0 : 1 + recursive(depth - 1); // @recursive-self
    }
}
