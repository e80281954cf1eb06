package e2e;

import com.velkor.agent.Controller;
import e2ehelp.Burn;
import e2ehelp.Handshake;
import e2ehelp.SaveAtExit;

/**
 * A program whose calls are known exactly. Every method of this package calls Burn.cpu
 * once per call, so each takes measurable time. Per call of main:
 *
 * <pre>
 * main 1
 *   CallStructure.&lt;init&gt; 1
 *   run 1
 *     leaf 3
 *     recurse 1 - recurse 1 - recurse 1 - recurse 1 - recurse 1   (a chain of five)
 *     thrower 4 (i = 1 and 3 throw, caught in run)
 *       leaf 2 (i = 0 and 2)
 *     outer 1
 *       middle 1 - inner 1 (inner's parseInt throws out of middle)
 *       leaf 1 (in outer's handler)
 *     Worker.&lt;init&gt; 2
 * thread e2e-worker-5: Worker.run 1 - step 5 - leaf 5
 * thread e2e-worker-7: Worker.run 1 - step 7 - leaf 7
 * </pre>
 *
 * Modes: "wait" prints "workload done" and waits for a line on standard input; "save A B"
 * saves an offline snapshot to A after the work and to B when the VM shuts down.
 */
public class CallStructure {

    public CallStructure() {
        Burn.cpu();
    }

    public static void main(String[] args) throws Exception {
        Burn.cpu();
        new CallStructure().run();
        if (args.length > 0 && args[0].equals("wait")) {
            Handshake.say("workload done");
            Handshake.await();
            Handshake.say("released");
        } else if (args.length > 2 && args[0].equals("save")) {
            Runtime.getRuntime().addShutdownHook(new SaveAtExit(args[2]));
            Handshake.say("saved " + Controller.saveSnapshot(args[1]));
        }
    }

    void run() throws InterruptedException {
        Burn.cpu();
        for (int i = 0; i < 3; i++) {
            leaf();
        }
        recurse(4);
        for (int i = 0; i < 4; i++) {
            try {
                thrower(i);
            } catch (IllegalStateException expected) {
                // every odd call
            }
        }
        outer();
        Worker five = new Worker(5);
        Worker seven = new Worker(7);
        five.start();
        seven.start();
        five.join();
        seven.join();
    }

    static void leaf() {
        Burn.cpu();
    }

    static int recurse(int n) {
        Burn.cpu();
        return n == 0 ? 0 : 1 + recurse(n - 1);
    }

    static void thrower(int i) {
        Burn.cpu();
        if (i % 2 == 1) {
            throw new IllegalStateException("odd " + i);
        }
        leaf();
    }

    void outer() {
        Burn.cpu();
        try {
            middle();
        } catch (NumberFormatException expected) {
            leaf();
        }
    }

    static void middle() {
        Burn.cpu();
        inner();
        leaf();  // never reached
    }

    static int inner() {
        Burn.cpu();
        return Integer.parseInt("not a number");
    }
}
