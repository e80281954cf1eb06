package jvmpiunload;

// Loaded by a class loader of its own that the test drops.
public class Unloadable {
    static int touched;

    public static void touch() {
        touched++;
    }
}
