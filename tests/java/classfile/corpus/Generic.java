package corpus;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** Generic signatures, bridge methods and varargs. */
public class Generic<K extends Comparable<K>, V> implements Comparable<Generic<K, V>> {
    private final List<Map<K, ? super V>> entries = new ArrayList<Map<K, ? super V>>();
    private K key;

    @SafeVarargs
    public final <T extends V> int addAll(T... values) {
        int n = 0;
        for (T v : values) {
            if (v != null) {
                n++;
            }
        }
        return n + entries.size();
    }

    public int compareTo(Generic<K, V> other) {
        return key.compareTo(other.key);
    }

    public static <E extends Number & Comparable<E>> E max(List<E> list) {
        E best = null;
        for (E e : list) {
            if (best == null || e.compareTo(best) > 0) {
                best = e;
            }
        }
        return best;
    }
}
