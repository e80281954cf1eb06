package com.velkor.agent;

import java.io.DataOutputStream;
import java.io.OutputStream;

/**
 * The stream in a hook field of {@link Agent}: the hook methods hand it one int per call,
 * which it passes to the native hook that its kind names.
 *
 * It is a DataOutputStream because the hook fields have that type, and it overrides
 * {@code write(int)} so that the hooks of all threads do not meet on the monitor of
 * DataOutputStream's synchronized write. Nothing it does reaches the caller as an
 * exception; without the native library (UnsatisfiedLinkError) it falls silent for good.
 */
final class HookStream extends DataOutputStream {

    static final int ENTER = 0;
    static final int FILTER_ENTER = 1;
    static final int EXIT = 2;
    static final int FILTER_EXIT = 3;
    static final int NET_IO = 4;
    static final int LINE_HINT = 5;

    /** The line of an entry: none given, the agent takes the caller's last line hint. */
    private static final short NO_LINE = (short) 0xFFFF;

    private static volatile boolean linked = true;

    private final int kind;

    HookStream(int kind) {
        super(new Discard());
        this.kind = kind;
    }

    @Override
    public void write(int value) {
        if (!linked) {
            return;
        }
        try {
            deliver(value);
        } catch (UnsatisfiedLinkError e) {
            linked = false;
        } catch (Throwable ignored) {
            // never into the application
        }
    }

    @Override
    public void write(byte[] bytes, int offset, int length) {
        // the hooks write single ints only
    }

    @Override
    public void flush() {
    }

    private void deliver(int value) {
        switch (kind) {
            case ENTER:
                InstrumentationCallee.enterMethod(value, NO_LINE);
                break;
            case FILTER_ENTER:
                InstrumentationCallee.enterFilteredMethod(value, NO_LINE);
                break;
            case EXIT:
                InstrumentationCallee.exitMethod(value);
                break;
            case FILTER_EXIT:
                InstrumentationCallee.exitFilteredMethod(value);
                break;
            case NET_IO:
                InstrumentationCallee.netIOMethod(value);
                break;
            default:
                InstrumentationCallee.lineNumberHint((short) value);
                break;
        }
    }

    /** Where the inherited writes of other kinds go: nowhere. */
    private static final class Discard extends OutputStream {
        @Override
        public void write(int b) {
        }
    }
}
