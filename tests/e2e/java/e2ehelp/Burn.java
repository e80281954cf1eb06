package e2ehelp;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;

/**
 * Work of a known lower bound: each call uses at least MICROS of the calling thread's
 * CPU time, so every profiled method that calls it takes measurable time however fast
 * the machine. Outside the profiled packages, so its time counts as its caller's.
 */
public final class Burn {

    public static final long MICROS = 500;

    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    private static volatile long sink;

    private Burn() {
    }

    public static void cpu() {
        long until = THREADS.getCurrentThreadCpuTime() + MICROS * 1000;
        long x = sink;
        while (THREADS.getCurrentThreadCpuTime() < until) {
            for (int i = 0; i < 1000; i++) {
                x = x * 6364136223846793005L + 1442695040888963407L;
            }
        }
        sink = x;
    }
}
