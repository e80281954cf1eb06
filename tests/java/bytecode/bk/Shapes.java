package bk;

final class Shapes {
    private Shapes() {
    }

    interface Shape {
        double area();

        String name(String prefix, int index);
    }

    static final class Square implements Shape {
        private final double side;

        Square(double side) {
            this.side = side;
        }

        public double area() {
            return side * side;
        }

        public String name(String prefix, int index) {
            return prefix + "square" + index;
        }
    }

    static final class Circle implements Shape {
        private final double radius;

        Circle(double radius) {
            this.radius = radius;
        }

        public double area() {
            return 3 * radius * radius;
        }

        public String name(String prefix, int index) {
            return prefix + "circle" + index;
        }
    }

    static String totalArea(int n) {
        Shape[] shapes = new Shape[n * 2];
        for (int i = 0; i < n; i++) {
            shapes[2 * i] = new Square(i + 1);
            shapes[2 * i + 1] = new Circle(i);
        }
        double total = 0;
        StringBuilder names = new StringBuilder();
        for (int i = 0; i < shapes.length; i++) {
            total += shapes[i].area();
            names.append(shapes[i].name("-", i));
        }
        return total + names.toString();
    }

    static int grid(int rows, int columns) {
        long[][][] cells = new long[rows][columns][2];
        int sum = 0;
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < columns; c++) {
                cells[r][c][1] = (long) r * c;
                sum += (int) cells[r][c][1];
            }
        }
        return sum + cells.length;
    }

    static String castAround(Object o) {
        if (o instanceof Shape) {
            return ((Shape) o).name("cast", 1);
        }
        return ((String) o).toUpperCase();
    }
}
