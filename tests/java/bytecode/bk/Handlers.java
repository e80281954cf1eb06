package bk;

final class Handlers {
    private Handlers() {
    }

    static int parse(String text) {
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    static String withFinally(int n) {
        StringBuilder log = new StringBuilder();
        try {
            if (n < 0) {
                throw new IllegalArgumentException("negative");
            }
            log.append("body");
            return log.append(n).toString();
        } catch (IllegalArgumentException e) {
            log.append(e.getMessage());
        } finally {
            log.append("+finally");
        }
        return log.toString();
    }

    static String nested(int mode) {
        String result = "";
        try {
            try {
                if (mode == 0) {
                    throw new IllegalStateException("inner");
                }
                if (mode == 1) {
                    throw new UnsupportedOperationException("outer");
                }
                result += "none";
            } catch (IllegalStateException e) {
                result += "caught-" + e.getMessage();
            } finally {
                result += ";";
            }
        } catch (UnsupportedOperationException e) {
            result += "caught-" + e.getMessage();
        }
        return result;
    }

    static String multi(int mode) {
        try {
            switch (mode) {
                case 0:
                    throw new ArithmeticException();
                case 1:
                    throw new ArrayIndexOutOfBoundsException();
                case 2:
                    throw new NullPointerException();
                default:
                    return "d";
            }
        } catch (ArithmeticException | ArrayIndexOutOfBoundsException e) {
            return "a";
        } catch (RuntimeException e) {
            return "r";
        }
    }

    static int synced(Object lock, int n) {
        int total = 0;
        synchronized (lock) {
            for (int i = 0; i < n; i++) {
                total += Arith.gcd(n, i + 1);
            }
        }
        return total;
    }

    static void thrower(int n) {
        if (n > 0) {
            throw new IllegalStateException("from thrower " + n);
        }
    }

    static String callsThrower() {
        try {
            thrower(0);
            thrower(2);
            return "not reached";
        } catch (IllegalStateException e) {
            return e.getMessage();
        }
    }

    static final class Resource implements AutoCloseable {
        private final StringBuilder log;

        Resource(StringBuilder log) {
            this.log = log;
        }

        public void close() {
            log.append("closed");
        }
    }

    static String resources(int n) {
        StringBuilder log = new StringBuilder();
        try (Resource r = new Resource(log)) {
            log.append("use").append(n).append(',');
        }
        return log.toString();
    }
}
