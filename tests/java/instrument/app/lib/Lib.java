package app.lib;

// A class of the package that the filter tests name: calls into it are filtered calls.
public final class Lib {
    private Lib() {
    }

    public static int compute(int x) {
        return x * 10 + 1;
    }
}
