package livedumpbench;

import com.velkor.agent.Controller;
import dumpheap.DumpBaselines;

// Builds a heap of a few million objects, then dumps it: the JDK's two dumps, and the
// agent's whole heap-dump road (the request, the spill file and the parse into the store)
// through the Controller.
public class LiveHeapDumps {
    static Object[] heads;

    public static void main(String[] args) throws Exception {
        heads = DumpBaselines.buildHeap(Integer.parseInt(args[0]));
        DumpBaselines.dumpWithJdk(args[1]);
        for (int round = 0; round < 2; round++) {
            long start = System.nanoTime();
            boolean taken = Controller.triggerHeapDump(false, false);
            System.out.println("AGENT " + (System.nanoTime() - start) + " " + (taken ? 1 : 0));
        }
        System.out.println("NODES " + heads.length);
    }
}
