package e2e;

import com.velkor.agent.Controller;
import e2ehelp.Handshake;
import java.lang.ref.WeakReference;

/**
 * A heap whose shape is known: a static field holds a chain of two Held objects, and the
 * second holds a weak reference to a Weakly object that nothing else holds. The heap is
 * dumped twice, first whole and then with the reachable-only flag, and each dump saved as
 * an offline snapshot to the two files named by the arguments.
 */
public final class HeapGraph {

    static final class Held {
        Held next;
        WeakReference<Weakly> weak;
        final int value;

        Held(int value) {
            this.value = value;
        }
    }

    static final class Weakly {
        final int value = 3;
    }

    static Held root;

    private HeapGraph() {
    }

    public static void main(String[] args) {
        root = new Held(1);
        root.next = new Held(2);
        root.next.weak = new WeakReference<Weakly>(new Weakly());
        Handshake.say("dump " + Controller.triggerHeapDump(false, false));
        Handshake.say("saved " + Controller.saveSnapshot(args[0]));
        Handshake.say("referent alive " + (root.next.weak.get() != null));
        Handshake.say("reachable dump " + Controller.triggerHeapDump(true, false));
        Handshake.say("saved " + Controller.saveSnapshot(args[1]));
    }
}
