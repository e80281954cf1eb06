package hk;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * The agent's own classes where the agent's native library is not loaded: the hooks
 * write to the streams that Agent installs itself, every call returns quietly, the
 * commands answer false and no thread starts.
 */
public class QuietAgent {

    public static void main(String[] args) throws Exception {
        Class<?> agent = Class.forName("com.velkor.agent.Agent");
        int installed = 0;
        for (String field : HookDriver.FIELDS) {
            installed += agent.getField(field).get(null) != null ? 1 : 0;
        }
        System.out.println("streams installed " + installed);
        for (int round = 0; round < 2; round++) {
            call(agent, "__velkor_enterMethod", 5, 3, 42);
            call(agent, "__velkor_filter_enterMethod", 5, 3, 42);
            call(agent, "__velkor_exitMethod", 5, 3);
            call(agent, "__velkor_filter_exitMethod", 5, 3);
            call(agent, "__velkor_netIOMethod", 1, 0);
            call(agent, "__velkor_linenumber_hint", 42);
        }
        agent.getMethod("initFromMainClass", String.class).invoke(null, "hk/QuietAgent");
        agent.getMethod("waitForDisconnect").invoke(null);
        System.out.println("main-class calls returned");

        Class<?> controller = Class.forName("com.velkor.agent.Controller");
        System.out.println("startCPURecording " + controller.getMethod("startCPURecording", boolean.class).invoke(null, true));
        System.out.println("stopCPURecording " + controller.getMethod("stopCPURecording").invoke(null));
        System.out.println("saveSnapshot " + controller.getMethod("saveSnapshot", String.class).invoke(null, "x.vlk"));
        System.out.println("saveSnapshot(null) " + controller.getMethod("saveSnapshot", String.class).invoke(null, (Object) null));
        System.out.println("triggerHeapDump " + controller.getMethod("triggerHeapDump", boolean.class, boolean.class).invoke(null, true, false));
        System.out.println("startAllocRecording " + controller.getMethod("startAllocRecording", boolean.class).invoke(null, false));
        System.out.println("stopAllocRecording " + controller.getMethod("stopAllocRecording").invoke(null));

        int agentThreads = 0;
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            agentThreads += thread.getName().startsWith("_velkor") ? 1 : 0;
        }
        System.out.println("agent threads " + agentThreads);
    }

    static void call(Class<?> agent, String name, int... arguments) throws Exception {
        Class<?>[] types = new Class<?>[arguments.length];
        Object[] values = new Object[arguments.length];
        for (int i = 0; i < arguments.length; i++) {
            types[i] = short.class;
            values[i] = Short.valueOf((short) arguments[i]);
        }
        Method method = agent.getMethod(name, types);
        try {
            method.invoke(null, values);
            System.out.println(name + " returned");
        } catch (InvocationTargetException e) {
            System.out.println(name + " threw " + e.getCause());
        }
    }
}
