package mc;

/** Main ends with an exception that nothing catches. */
public class Thrower {
    public static void main(String[] args) {
        System.out.println("about to throw");
        throw new IllegalArgumentException("out of main");
    }
}
