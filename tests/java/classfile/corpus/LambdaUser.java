package corpus;

import java.util.function.IntSupplier;

/** Lambdas and method references: a class whose constant pool holds method handles and dynamic call sites. */
public class LambdaUser {
    public IntSupplier supplier(int base) {
        return () -> base * 2;
    }

    public Runnable reference() {
        return this::toString;
    }
}
