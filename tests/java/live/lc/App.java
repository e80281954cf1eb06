package lc;

// The application's main class: it starts a worker on a thread of its own and waits for it.
public class App {
    public static void main(String[] args) throws InterruptedException {
        Worker worker = new Worker(3);
        Thread thread = new Thread(worker, "worker");
        thread.start();
        thread.join();
        if (worker.total() != 6) {
            throw new IllegalStateException("worker total " + worker.total());
        }
        System.out.println("done " + worker.total());
    }
}
