package corpus;

/** An enum with constructor arguments and constant bodies. */
public enum Shade {
    LIGHT(0.9) {
        @Override
        String label() {
            return "light";
        }
    },
    DARK(0.1) {
        @Override
        String label() {
            return "dark";
        }
    },
    NONE(0.0) {
        @Override
        String label() {
            return "none";
        }
    };

    private final double brightness;

    Shade(double brightness) {
        this.brightness = brightness;
    }

    abstract String label();

    double brightness() {
        return brightness;
    }
}
