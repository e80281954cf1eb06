package e2e;

/** The object the allocation program allocates on its known path. */
public class AllocationPayload {
    final long first;
    final long second;

    AllocationPayload(long value) {
        first = value;
        second = value * 31;
    }
}
