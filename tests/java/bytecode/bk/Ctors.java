package bk;

final class Ctors {
    private Ctors() {
    }

    static int twice(int v) {
        return v * 2;
    }

    static class Base {
        protected final int value;
        private final String name = "base";

        Base() {
            this(1);
        }

        Base(int value) {
            super();
            this.value = value;
        }

        String describe() {
            return name + value;
        }
    }

    static final class Derived extends Base {
        private final int extra;

        Derived() {
            this(twice(3));
        }

        // Calls before the superclass constructor: inserted code runs while this is
        // not initialised yet.
        Derived(int v) {
            super(twice(v) + Math.abs(-v));
            extra = value > 10 ? twice(value) : -1;
        }

        String describe() {
            return super.describe() + "/" + extra;
        }
    }

    static final class Guarded {
        final int value;

        Guarded(String text) {
            int parsed;
            try {
                parsed = Integer.parseInt(text);
            } catch (NumberFormatException e) {
                parsed = -1;
            }
            value = parsed;
        }
    }
}
