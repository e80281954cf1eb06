package lc;

import java.util.function.IntSupplier;

// A lambda compiles to invokedynamic with method-handle constants, which the class-file
// library does not read: the class goes to the VM as it is.
public class Lambdas {
    public static int answer() {
        IntSupplier supplier = () -> 42;
        return supplier.getAsInt();
    }
}
