package app;

// A constructor that throws before its superclass constructor has run.
final class Fragile extends Base {
    Fragile(int size) {
        super(check(size)); // @fragile-super
    }

    static int check(int size) {
        if (size < 0) {
            throw new IllegalArgumentException(); // @check-new
        }
        return size;
    }
}

class Base {
    final int size;

    Base(int size) {
        this.size = size;
    }
}
