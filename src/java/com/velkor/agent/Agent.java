package com.velkor.agent;

import java.io.DataOutputStream;

/**
 * The agent's class inside the VM. Instrumented code calls its six hook methods; each
 * writes to the stream in its field while that field is set, and the streams that the
 * class sets at start hand every value to the agent's native side. The main class calls
 * {@link #initFromMainClass} from its class initializer and {@link #waitForDisconnect}
 * before main returns or throws.
 *
 * An id hook writes the method id (high << 16) | (low & 0xFFFF); the two entry hooks
 * first pass their line to the line hint, which writes it only when it is above 0, so
 * the line 0xFFFF (-1) of method entries is never written. Nothing here throws into the
 * application.
 */
public final class Agent {

    public static DataOutputStream velkorHook;
    public static DataOutputStream velkorHookFilter;
    public static DataOutputStream velkorHookExit;
    public static DataOutputStream velkorHookExitFilter;
    public static DataOutputStream velkorHookNetIO;
    public static DataOutputStream lineNumberHintHook;

    /** The connection status of a GUI whose settings have arrived. */
    private static final int STATUS_CONNECTED = 1;
    private static final long DISCONNECT_POLL_MILLIS = 200;

    private static String mainClassName;

    static {
        velkorHook = new HookStream(HookStream.ENTER);
        velkorHookFilter = new HookStream(HookStream.FILTER_ENTER);
        velkorHookExit = new HookStream(HookStream.EXIT);
        velkorHookExitFilter = new HookStream(HookStream.FILTER_EXIT);
        velkorHookNetIO = new HookStream(HookStream.NET_IO);
        lineNumberHintHook = new HookStream(HookStream.LINE_HINT);
    }

    private Agent() {
    }

    public static void __velkor_enterMethod(short low, short high, short line) {
        __velkor_linenumber_hint(line);
        writeId(velkorHook, low, high);
    }

    public static void __velkor_filter_enterMethod(short low, short high, short line) {
        __velkor_linenumber_hint(line);
        writeId(velkorHookFilter, low, high);
    }

    public static void __velkor_exitMethod(short low, short high) {
        writeId(velkorHookExit, low, high);
    }

    public static void __velkor_filter_exitMethod(short low, short high) {
        writeId(velkorHookExitFilter, low, high);
    }

    public static void __velkor_netIOMethod(short low, short high) {
        writeId(velkorHookNetIO, low, high);
    }

    public static void __velkor_linenumber_hint(short line) {
        DataOutputStream stream = lineNumberHintHook;
        if (stream != null && line > 0) {
            try {
                stream.write(line);
            } catch (Throwable ignored) {
                // never into the application
            }
        }
    }

    private static void writeId(DataOutputStream stream, short low, short high) {
        if (stream != null) {
            try {
                stream.write((high << 16) | (low & 0xFFFF));
            } catch (Throwable ignored) {
                // never into the application
            }
        }
    }

    /** The application's main class (slashed name) is being initialised: telemetry starts. */
    public static void initFromMainClass(String mainClass) {
        try {
            synchronized (Agent.class) {
                if (mainClassName != null) {
                    return;
                }
                mainClassName = mainClass != null ? mainClass : "";
            }
            Sampler.start();
        } catch (Throwable ignored) {
            // never into the application
        }
    }

    /** The slashed name passed to initFromMainClass, or null before. */
    static synchronized String getMainClassName() {
        return mainClassName;
    }

    /**
     * Main returns or throws. Where the VM reports slashed class names the agent's
     * shut-down handler returns at once, so here the thread waits while the GUI is
     * connected and the settings ask to keep the VM alive. Elsewhere (dotted names, the
     * instrumentation class name is then empty) the shut-down handler waits itself and
     * this returns at once, so a main that throws and catches its own exception is not held.
     */
    public static void waitForDisconnect() {
        try {
            String hookClass = getInstrumentationClassName();
            if (hookClass == null || hookClass.length() == 0) {
                return;
            }
            while (isVMCannotExit() && getConnectionStatus() == STATUS_CONNECTED) {
                Thread.sleep(DISCONNECT_POLL_MILLIS);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (Throwable ignored) {
            // no agent: nothing to wait for
        }
    }

    static native int getConnectionStatus();

    static native boolean isDynamicInstrumentation();

    static native boolean isVMCannotExit();

    /** The hook class's slashed name where the VM reports slashed names, else "". */
    static native String getInstrumentationClassName();
}
