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
        // Frees arrive after a collection, when the VM gets round to reporting them.
        Await.until("every watched object to be reported free", new Await.Condition() {
            public boolean holds() {
                if (Agent.checkpoint("pendingFrees") == 0) {
                    return true;
                }
                System.gc();
                return false;
            }
        });
        Agent.checkpoint("counts", "collected");
        // Ids of collected objects are given out again.
        kept = new Object[COUNT];
        for (int i = 0; i < COUNT; i++) {
            kept[i] = new AllocItem();
        }
        Agent.checkpoint("counts", "again");
    }
}
