package mc;

/** A class without main gets only the class-initializer change. */
public class NoMain {
    public static int value() {
        System.out.println("no main here");
        return 1;
    }
}
