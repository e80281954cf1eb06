package livedumpbench;

import com.sun.management.HotSpotDiagnosticMXBean;
import com.velkor.agent.Controller;
import java.io.File;
import java.lang.management.ManagementFactory;

// Builds a heap of a few million objects, then dumps it: HotSpot's own dump in-process
// (the code jcmd GC.heap_dump runs), jcmd GC.heap_dump as a separate process, and the
// agent's whole heap-dump road (the request, the spill file and the parse into the store)
// through the Controller.
public class LiveHeapDumps {
    static final class Node {
        int id;
        long weight;
        Node next;
        Object payload;
    }

    static Node[] heads;

    public static void main(String[] args) throws Exception {
        int count = Integer.parseInt(args[0]);
        String directory = args[1];
        heads = new Node[count / 1000 + 1];
        Node previous = null;
        for (int i = 0; i < count; i++) {
            Node node = new Node();
            node.id = i;
            node.weight = i * 31L;
            node.next = previous;
            node.payload = (i & 1) == 0 ? new int[] {i, i + 1} : Integer.toString(i);
            heads[i / 1000] = node;
            previous = (i % 1000 == 999) ? null : node;
        }
        System.gc();

        File hprof = new File(directory, "heap.hprof");
        File jcmdFile = new File(directory, "jcmd.hprof");
        hprof.delete();
        jcmdFile.delete();
        long start = System.nanoTime();
        ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class).dumpHeap(hprof.getPath(), true);
        System.out.println("HOTSPOT " + (System.nanoTime() - start) + " " + hprof.length());

        String pid = ManagementFactory.getRuntimeMXBean().getName().split("@")[0];
        String jcmd = new File(System.getProperty("java.home"), "bin/jcmd").getPath();
        start = System.nanoTime();
        Process process = new ProcessBuilder(jcmd, pid, "GC.heap_dump", jcmdFile.getPath()).redirectErrorStream(true).start();
        while (process.getInputStream().read() >= 0) {
        }
        process.waitFor();
        System.out.println("JCMD " + (System.nanoTime() - start) + " " + jcmdFile.length());

        for (int round = 0; round < 2; round++) {
            start = System.nanoTime();
            boolean taken = Controller.triggerHeapDump(false, false);
            System.out.println("AGENT " + (System.nanoTime() - start) + " " + (taken ? 1 : 0));
        }
        System.out.println("NODES " + heads.length);
        hprof.delete();
        jcmdFile.delete();
    }
}
