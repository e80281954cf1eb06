package jvmpibench;

import dumpheap.DumpBaselines;
import java.io.File;
import jvmpitest.Agent;

// Builds a heap of a few million objects, then dumps it three ways: the JDK's two dumps,
// and the layer's heap dump (written to a file by the agent).
public class HeapDumps {
    static Object[] heads;

    public static void main(String[] args) throws Exception {
        heads = DumpBaselines.buildHeap(Integer.parseInt(args[0]));
        String directory = args[1];
        DumpBaselines.dumpWithJdk(directory);
        if (Bench.LAYER) {
            File layer = new File(directory, "layer.dump");
            layer.delete();
            long start = System.nanoTime();
            Agent.checkpoint("heapdump", layer.getPath());
            System.out.println("LAYER " + (System.nanoTime() - start) + " " + layer.length());
            layer.delete();
        }
        System.out.println("NODES " + heads.length);
    }
}
