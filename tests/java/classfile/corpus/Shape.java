package corpus;

/** An interface with constants, default and static methods. */
public interface Shape extends Comparable<Shape> {
    double UNIT = 1.0;
    long ID_BASE = 1L << 40;

    double area();

    default double scaled(double factor) {
        return area() * factor * factor;
    }

    static Shape square(final double side) {
        return new Shape() {
            public double area() {
                return side * side;
            }

            public int compareTo(Shape other) {
                return Double.compare(area(), other.area());
            }
        };
    }

    interface Visitor<R> {
        R visit(Shape shape) throws Exception;
    }
}
