package jvmpitest;

public class ThreadsMain {
    public static void main(String[] args) throws Exception {
        ThreadGroup workers = new ThreadGroup("workers");
        Thread worker = new Thread(workers, new Runnable() {
            public void run() {
                Agent.checkpoint("env", "worker-1");
            }
        }, "worker-1");
        worker.start();
        worker.join();
        Agent.checkpoint("env", "main");

        Agent.checkpoint("systhread");
        Await.until("the system thread to run", new Await.Condition() {
            public boolean holds() {
                return Agent.checkpoint("systhreadDone") != 0;
            }
        });
        Agent.checkpoint("tls", "worker-1");
        Agent.checkpoint("cputime");
        Agent.checkpoint("rawmonitor");
        Agent.checkpoint("rungc");
        Agent.checkpoint("errors");
        Agent.checkpoint("counts", "end");
    }
}
