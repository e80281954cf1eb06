package com.velkor.core.comm;

/**
 * Serves a snapshot file to the GUI: the native loader reads the file and answers one
 * connection on the given port with the agent's protocol, then returns.
 *
 * Run on its own: {@code java -Djava.library.path=DIR com.velkor.core.comm.LoadPerformer FILE PORT}.
 */
public class LoadPerformer {

    private static final String LIBRARY_NAME = "velkor";

    private final String path;
    private final int port;

    public LoadPerformer(String path, int port) {
        this.path = path;
        this.port = port;
    }

    /** Loads the snapshot and serves it; returns when the GUI's connection has ended. */
    public void perform() {
        System.loadLibrary(LIBRARY_NAME);
        loadSnapshot(path, port);
    }

    private static native void loadSnapshot(String path, int port);

    public static void main(String[] args) {
        if (args.length != 2) {
            System.err.println("usage: LoadPerformer <snapshot file> <port>");
            System.exit(2);
        }
        int port;
        try {
            port = Integer.parseInt(args[1]);
        } catch (NumberFormatException e) {
            System.err.println("not a port number: " + args[1]);
            System.exit(2);
            return;
        }
        new LoadPerformer(args[0], port).perform();
    }
}
