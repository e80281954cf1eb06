package jvmpibench;

// Defined again and again by class loaders of its own.
public class Loaded {
    static int instances;
    int a;
    long b;
    Object c;

    public Loaded() {
        instances++;
    }

    public int sum() {
        return a + (int) b;
    }

    public String name() {
        return "loaded";
    }
}
