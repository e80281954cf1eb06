package hk;

/** Becomes the hook class: it gets the six hook fields and methods added. */
public class HookHost {
    public static int calls;

    public static int twice(int value) {
        calls++;
        return 2 * value;
    }
}
