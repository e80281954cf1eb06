package hk;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * Calls the hook methods of the class named by the first argument (a rewritten hook
 * class or the agent's own Agent) through reflection, with streams of its own in the
 * hook fields, and prints every int that reaches a stream. The output is the same for
 * every class whose hooks behave as they must.
 */
public class HookDriver {

    static final String[] FIELDS = {"velkorHook", "velkorHookFilter", "velkorHookExit", "velkorHookExitFilter",
                                    "velkorHookNetIO", "lineNumberHintHook"};

    static final List<String> writes = new ArrayList<String>();

    /** Records the whole int that DataOutputStream.write(int) passes on. */
    static final class Recorder extends OutputStream {
        private final String field;
        private final boolean refuse;

        Recorder(String field, boolean refuse) {
            this.field = field;
            this.refuse = refuse;
        }

        @Override
        public void write(int value) throws IOException {
            if (refuse) {
                throw new IOException("refused");
            }
            writes.add(field + " " + value);
        }
    }

    static Class<?> hooks;

    public static void main(String[] args) throws Exception {
        hooks = Class.forName(args[0]);
        install(false);
        call("__velkor_enterMethod", 5, 3, 42);
        call("__velkor_enterMethod", -1, -1, -1);
        call("__velkor_enterMethod", 0x1234, 0x7FFF, 0);
        call("__velkor_filter_enterMethod", 7, 0, 1);
        call("__velkor_filter_enterMethod", -32768, 1, 32767);
        call("__velkor_exitMethod", 5, 3);
        call("__velkor_exitMethod", -2, 0);
        call("__velkor_filter_exitMethod", 0, 0);
        call("__velkor_netIOMethod", 1, 0);
        call("__velkor_netIOMethod", 0, 0);
        call("__velkor_linenumber_hint", 7);
        call("__velkor_linenumber_hint", 0);
        call("__velkor_linenumber_hint", -5);

        System.out.println("-- only the line hint unset");
        set("lineNumberHintHook", null);
        call("__velkor_enterMethod", 5, 3, 42);
        call("__velkor_linenumber_hint", 7);

        System.out.println("-- every field unset");
        for (String field : FIELDS) {
            set(field, null);
        }
        callEach();

        System.out.println("-- streams that refuse");
        install(true);
        callEach();

        System.out.println("-- a DataOutputStream over a ByteArrayOutputStream");
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        set("velkorHook", new DataOutputStream(bytes));
        set("lineNumberHintHook", new DataOutputStream(bytes));
        call("__velkor_enterMethod", 0x41, 0, 0x42);
        call("__velkor_enterMethod", 0x43, 0, -1);
        System.out.println("bytes " + new String(bytes.toByteArray(), "US-ASCII"));
        System.out.println("done");
    }

    static void install(boolean refuse) throws Exception {
        for (String field : FIELDS) {
            set(field, new DataOutputStream(new Recorder(field, refuse)));
        }
    }

    static void set(String field, DataOutputStream stream) throws Exception {
        Field f = hooks.getField(field);
        f.set(null, stream);
    }

    static void callEach() throws Exception {
        call("__velkor_enterMethod", 5, 3, 42);
        call("__velkor_filter_enterMethod", 5, 3, 42);
        call("__velkor_exitMethod", 5, 3);
        call("__velkor_filter_exitMethod", 5, 3);
        call("__velkor_netIOMethod", 1, 0);
        call("__velkor_linenumber_hint", 42);
    }

    static void call(String name, int... arguments) throws Exception {
        Class<?>[] types = new Class<?>[arguments.length];
        Object[] values = new Object[arguments.length];
        StringBuilder text = new StringBuilder(name).append('(');
        for (int i = 0; i < arguments.length; i++) {
            types[i] = short.class;
            values[i] = Short.valueOf((short) arguments[i]);
            text.append(i > 0 ? ", " : "").append(arguments[i]);
        }
        Method method = hooks.getMethod(name, types);
        writes.clear();
        try {
            method.invoke(null, values);
        } catch (InvocationTargetException e) {
            writes.add("threw " + e.getCause());
        }
        System.out.println(text.append(") -> ").append(writes.isEmpty() ? "nothing" : join(writes)));
    }

    static String join(List<String> items) {
        StringBuilder text = new StringBuilder();
        for (String item : items) {
            text.append(text.length() > 0 ? ", " : "").append(item);
        }
        return text.toString();
    }
}
