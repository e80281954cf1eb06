package jvmpitest;

public class AllocMain {
    static final int COUNT = 100000;

    static class AllocItem {
        int value;
    }

    public static void main(String[] args) throws Exception {
        Object[] kept = new Object[COUNT];
        for (int i = 0; i < COUNT; i++) {
            kept[i] = new AllocItem();
        }
        Agent.checkpoint("counts", "allocated");
        kept = null;
        for (int i = 0; i < 100 && Agent.checkpoint("pendingFrees") > 0; i++) {
            System.gc();
            Thread.sleep(20);
        }
        Agent.checkpoint("counts", "collected");
        // Ids of collected objects are given out again.
        kept = new Object[COUNT];
        for (int i = 0; i < COUNT; i++) {
            kept[i] = new AllocItem();
        }
        Agent.checkpoint("counts", "again");
    }
}
