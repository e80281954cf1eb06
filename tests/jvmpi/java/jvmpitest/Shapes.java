package jvmpitest;

// A class with fields of every kind and methods with known line ranges.
public class Shapes implements Measurable, Comparable<Shapes> {
    static int created;
    static final String LABEL = "shape";
    private static Object shared = new Object();

    boolean flag;
    byte small;
    char letter = 'x';
    short medium;
    int count;
    long big;
    float ratio;
    double size = 2.5;
    Object any;
    int[] numbers = {1, 2};

    public Shapes() {
        created++;
    }

    public double area() {
        double result = size * size;
        if (flag) {
            result = -result;
        }
        return result;
    }

    public int compareTo(Shapes other) {
        return Double.compare(area(), other.area());
    }

    static int twice(int value) {
        return value * 2;
    }

    native void nothing();

    static class Inner {
        long inner;

        static Inner make() {
            return new Inner();
        }
    }
}
