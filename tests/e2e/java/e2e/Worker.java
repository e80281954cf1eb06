package e2e;

import e2ehelp.Burn;

/** A thread of the known program: run calls step as often as its name says, step calls leaf. */
public class Worker extends Thread {

    private final int steps;

    public Worker(int steps) {
        super("e2e-worker-" + steps);
        Burn.cpu();
        this.steps = steps;
    }

    @Override
    public void run() {
        Burn.cpu();
        for (int i = 0; i < steps; i++) {
            step();
        }
    }

    void step() {
        Burn.cpu();
        CallStructure.leaf();
    }
}
