package app;

// Called back from a platform method (String.valueOf calls toString).
final class Named {
    private final String name;

    Named(String name) { this.name = name; } // @named-init

    public String toString() {
        return name;
    }
}
