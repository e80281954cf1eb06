package dumpheap;

import com.sun.management.HotSpotDiagnosticMXBean;
import java.io.File;
import java.lang.management.ManagementFactory;

// What the heap-dump benches share: the heap of a few million objects they dump, and the
// JDK's own two dumps they are measured against (HotSpot's in-process dump, the code jcmd
// GC.heap_dump runs, and jcmd GC.heap_dump as a separate process), each printed as
// "HOTSPOT ns bytes" and "JCMD ns bytes". The files are deleted afterwards.
public final class DumpBaselines {
    static final class Node {
        int id;
        long weight;
        Node next;
        Object payload;
    }

    private DumpBaselines() {
    }

    // Chains of 1000 nodes; the returned array holds each chain's last node, which reaches
    // all of its chain.
    public static Object[] buildHeap(int count) {
        Node[] heads = new Node[count / 1000 + 1];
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
        return heads;
    }

    public static void dumpWithJdk(String directory) throws Exception {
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
        hprof.delete();
        jcmdFile.delete();
    }
}
