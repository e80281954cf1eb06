package corpus;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/** Annotations of each retention, with defaults, on every kind of element. */
@Annotated.Marker(value = "type", weight = 3, tags = {"a", "b"})
@Deprecated
public class Annotated {
    @Retention(RetentionPolicy.RUNTIME)
    @Target({ElementType.TYPE, ElementType.METHOD, ElementType.FIELD, ElementType.PARAMETER})
    public @interface Marker {
        String value() default "none";

        int weight() default 1;

        String[] tags() default {};

        ElementType kind() default ElementType.TYPE;

        Class<?> type() default Object.class;
    }

    @Retention(RetentionPolicy.CLASS)
    @interface Invisible {
        long id() default 0x1234567890L;
    }

    @Retention(RetentionPolicy.RUNTIME)
    @Target(ElementType.TYPE_USE)
    @interface Usage {
    }

    @Marker("field")
    @Invisible
    private @Usage String field;

    @Marker(value = "method", kind = ElementType.METHOD, type = String.class)
    public @Usage String method(@Marker("param") @Invisible int a, @Usage Object b) {
        @Usage String local = String.valueOf(a) + b;
        return local;
    }
}
