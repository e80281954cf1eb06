package hookbench;

/** The small method; the only class that the agent's filter of the benchmark instruments. */
public final class Target {

    private Target() {
    }

    public static int small(int value) {
        return value * 31 + 7;
    }
}
