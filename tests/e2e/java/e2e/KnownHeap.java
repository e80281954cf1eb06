package e2e;

import e2ehelp.Handshake;
import java.io.IOException;

/**
 * A heap whose shape is known: the static field root holds the one Holder; its elements
 * array holds ELEMENTS Element objects, element i at index i with value i; its numbers
 * array is an int[NUMBERS] with numbers[i] = 3 * i; its chain is a list of CHAIN Link
 * objects, link i at depth i. Nothing else refers to them, and no frame holds them while
 * the program waits: build returns before the hand-shake.
 */
public final class KnownHeap {

    static final int ELEMENTS = 50;
    static final int NUMBERS = 100;
    static final int CHAIN = 40;
    static final int MARK = 0x5EED;

    static final class Holder {
        Object[] elements;
        int[] numbers;
        Link chain;
        int mark;
    }

    static final class Element {
        final int value;

        Element(int value) {
            this.value = value;
        }
    }

    static final class Link {
        Link next;
        final int depth;

        Link(int depth) {
            this.depth = depth;
        }
    }

    static Holder root;

    private KnownHeap() {
    }

    public static void main(String[] args) throws IOException {
        build();
        Handshake.say("graph built");
        Handshake.await();
        Handshake.say("graph kept " + root.elements.length);
    }

    static void build() {
        Holder holder = new Holder();
        holder.elements = new Object[ELEMENTS];
        for (int i = 0; i < ELEMENTS; i++) {
            holder.elements[i] = new Element(i);
        }
        holder.numbers = new int[NUMBERS];
        for (int i = 0; i < NUMBERS; i++) {
            holder.numbers[i] = 3 * i;
        }
        Link last = null;
        for (int depth = CHAIN - 1; depth >= 0; depth--) {
            Link link = new Link(depth);
            link.next = last;
            last = link;
        }
        holder.chain = last;
        holder.mark = MARK;
        root = holder;
    }
}
