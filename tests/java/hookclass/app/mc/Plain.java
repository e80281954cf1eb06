package mc;

/** A main class without a static initializer; its one return is reached by a jump. */
public class Plain {
    public static void main(String[] args) {
        if (args.length == 0) {
            System.out.println("no arguments");
        } else {
            System.out.println("arguments");
        }
    }
}
