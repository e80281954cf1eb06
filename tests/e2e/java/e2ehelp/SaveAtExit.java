package e2ehelp;

import com.velkor.agent.Controller;

/** A shut-down hook that saves an offline snapshot as the VM ends, and says how it went. */
public final class SaveAtExit extends Thread {

    private final String path;

    public SaveAtExit(String path) {
        this.path = path;
    }

    @Override
    public void run() {
        Handshake.say("saved at exit " + Controller.saveSnapshot(path));
    }
}
