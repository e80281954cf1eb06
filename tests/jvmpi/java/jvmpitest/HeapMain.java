package jvmpitest;

import java.util.concurrent.CountDownLatch;

// A known object graph for the heap dump.
public class HeapMain {
    static Node head;
    static int number = 42;
    static long wide = -2L;
    static Object[] table;
    static String text = "heap-text";

    // Its fields come first in the VM's numbering of Node's fields.
    interface Tagged {
        int TAG = 9;
        Object MARK = new StringBuilder("mark");
    }

    static class Node implements Tagged {
        static int made;
        int id;
        long big;
        boolean flag;
        byte b;
        char c;
        short s;
        float f;
        double d;
        Node next;
        Object payload;

        Node(int id) {
            this.id = id;
            made++;
        }
    }

    static class SubNode extends Node {
        int extra = 77;
        Node back;

        SubNode(int id) {
            super(id);
        }
    }

    static class LocalOnly {
        int mark = 5;
    }

    static class GlobalOnly {
        int mark = 6;
    }

    public static void main(String[] args) throws Exception {
        if (Tagged.MARK == null) {  // initialises the interface
            return;
        }
        Node n1 = new Node(1);
        Node n2 = new Node(2);
        SubNode n3 = new SubNode(3);
        n1.next = n2;
        n2.next = n3;
        n3.next = n1;
        n3.back = n2;
        n1.big = 0x0102030405060708L;
        n1.flag = true;
        n1.b = (byte) -2;
        n1.c = 'Z';
        n1.s = (short) -300;
        n1.f = 1.5f;
        n1.d = -0.25;
        n1.payload = new int[] {1, 2, 3};
        n2.payload = new Object[] {n3, null, "in-array"};
        n3.payload = new double[] {1.5};
        head = n1;
        table = new Object[] {new char[] {'h', 'i'}, new boolean[] {true, false}, new byte[] {1}, new short[] {2},
                              new long[] {3L}, new float[] {4f}, new int[0]};

        // The holder keeps its local object on its frame until the dumps are taken.
        final CountDownLatch holding = new CountDownLatch(1);
        final CountDownLatch release = new CountDownLatch(1);
        Thread holder = new Thread(new Runnable() {
            public void run() {
                LocalOnly local = new LocalOnly();
                holding.countDown();
                try {
                    release.await();
                } catch (InterruptedException e) {
                    return;
                }
                local.mark++;
            }
        }, "holder");
        holder.start();
        Await.latch("the holder to hold its local object", holding);
        // Parked: done loading the classes it waits with, which would otherwise come in
        // while the dump is taken.
        Await.state(holder, Thread.State.WAITING);
        Agent.checkpoint("global", null, new GlobalOnly());
        Agent.checkpoint("heapdump", args[0]);
        Agent.checkpoint("objectdump", "jvmpitest.HeapMain$Node|" + args[1]);
        Agent.checkpoint("heapdump", args[2]);
        release.countDown();
        holder.join();
    }
}
