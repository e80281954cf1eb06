package e2ehelp;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;

/** The program's side of the hand-shakes: a line printed, a line awaited on standard input. */
public final class Handshake {

    private static final BufferedReader INPUT = new BufferedReader(new InputStreamReader(System.in));

    private Handshake() {
    }

    public static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    /** Blocks until the test sends a line (or closes the input). */
    public static String await() throws IOException {
        return INPUT.readLine();
    }
}
