package allocbench;

/** The object the allocation benchmark allocates; outside the profiled class, so its constructor carries no hooks. */
final class Item {
    final int value;
    Item next;

    Item(int value) {
        this.value = value;
    }
}
