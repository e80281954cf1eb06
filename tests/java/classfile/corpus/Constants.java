package corpus;

/** Constant values of every kind, in fields and in code. */
public class Constants {
    public static final int SMALL = 7;
    public static final int BIG = 0x12345678;
    public static final int NEGATIVE = -123456789;
    public static final long LONG_VALUE = 0x0123456789ABCDEFL;
    public static final long LONG_MIN = Long.MIN_VALUE;
    public static final double DOUBLE_VALUE = 3.141592653589793;
    public static final double DOUBLE_NAN = Double.NaN;
    public static final float FLOAT_VALUE = 2.5e-7f;
    public static final float FLOAT_NEG_INF = Float.NEGATIVE_INFINITY;
    public static final String TEXT = "constant text";
    public static final String UNICODE = "gr\u00fc\u00dfe \u4e16\u754c \u0000 nul";
    public static final char CHAR_VALUE = '\u20ac';
    public static final boolean FLAG = true;
    public static final byte BYTE_VALUE = -3;
    public static final short SHORT_VALUE = 31000;

    private long counter = 9_000_000_000L;
    private double ratio = 1.0e300;

    public long mix(long a, double b) {
        long x = a * 0x7FFFFFFFFFFFL + counter;
        double y = b / 7.25e-11 + ratio;
        float f = 1.75f * (float) y;
        return x ^ (long) y ^ (long) f ^ 0xDEADBEEFCAFEL;
    }

    public static String describe() {
        return TEXT + SMALL + LONG_VALUE + DOUBLE_VALUE + FLOAT_VALUE + CHAR_VALUE + UNICODE;
    }
}
