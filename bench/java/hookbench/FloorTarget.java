package hookbench;

/**
 * {@link Target#small} with the least that a recorded call costs: the entry and the exit
 * each cross into native code once and read the clock there, as the agent's two hooks do.
 */
final class FloorTarget {

    private static final int METHOD_ID = 0x12345;
    private static final short NO_LINE = (short) 0xFFFF;

    private FloorTarget() {
    }

    static int small(int value) {
        Floor.enter(METHOD_ID, NO_LINE);
        int result = value * 31 + 7;
        Floor.exit(METHOD_ID);
        return result;
    }
}
