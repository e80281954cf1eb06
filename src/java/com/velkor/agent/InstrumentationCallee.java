package com.velkor.agent;

/**
 * The native side of the method hooks. The hook streams of {@link Agent} call these for
 * every instrumented method entry and exit; a method id is the value that instrumented
 * code passes in two halves, rebuilt as {@code (high << 16) | (low & 0xFFFF)}.
 */
public final class InstrumentationCallee {

    private InstrumentationCallee() {
    }

    /** An instrumented method is entered; line 0xFFFF (-1) asks for the caller's line hint. */
    public static native void enterMethod(int methodId, short line);

    public static native void exitMethod(int methodId);

    /** A call into a filtered class begins. */
    public static native void enterFilteredMethod(int methodId, short line);

    public static native void exitFilteredMethod(int methodId);

    /** Net I/O starts (value other than 0) or ends (0). */
    public static native void netIOMethod(int value);

    public static native void lineNumberHint(short line);
}
