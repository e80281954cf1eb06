package corpus;

/** An empty interface: no fields, no methods. */
public interface Marker {
}
