package mc;

/** A main class with a static initializer and a main that throws inside a try of its own. */
public class Initialized {
    static final int START;

    static {
        System.out.println("static initializer");
        START = Integer.getInteger("mc.start", 3);
    }

    public static void main(String[] args) {
        try {
            throw new IllegalStateException("inner");
        } catch (IllegalStateException e) {
            System.out.println("caught " + e.getMessage());
        }
        int sum = 0;
        for (int i = START; i < 10; i++) {
            sum += i;
        }
        System.out.println("sum " + sum);
    }
}
