package corpus;

import java.util.Iterator;

/** Member, static nested, local and anonymous classes, and private access across them. */
public class Outer implements Iterable<String> {
    private int secret = 42;
    private static String hidden = "hidden";

    public class Inner {
        private int own = secret + 1;

        public int reach() {
            return secret + own + peek();
        }

        protected class Deeper {
            int deepest() {
                return own * secret;
            }
        }
    }

    public static class Nested {
        static final int DEPTH = 2;

        String name() {
            return hidden;
        }

        private static final class Sealed {
        }
    }

    private int peek() {
        return secret;
    }

    public Iterator<String> iterator() {
        return new Iterator<String>() {
            private int left = secret;

            public boolean hasNext() {
                return left > 0;
            }

            public String next() {
                left--;
                return hidden + left;
            }

            public void remove() {
                throw new UnsupportedOperationException("remove");
            }
        };
    }

    public Runnable local(final int times) {
        class Counter implements Runnable {
            int count;

            public void run() {
                for (int i = 0; i < times; i++) {
                    count += secret;
                }
            }
        }
        return new Counter();
    }

    public int colour(Shade shade) {
        switch (shade) {
            case LIGHT:
                return 1;
            case DARK:
                return 2;
            default:
                return 0;
        }
    }
}
