package e2ehelp;

import com.velkor.agent.Controller;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;

/**
 * Calls the agent library's natives in a VM that did not load it as its agent, the way
 * a program that finds the library on its own path would. Modes:
 * "controller" - the Controller's commands and Sampler.initNative;
 * "status" - Agent.getConnectionStatus, which ends the process;
 * "instrument" - the launcher's natives on two class files.
 */
public final class NativeProbe {

    private NativeProbe() {
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("velkor");
        if (args[0].equals("controller")) {
            Handshake.say("start " + Controller.startCPURecording(true));
            Handshake.say("stop " + Controller.stopCPURecording());
            Handshake.say("save " + Controller.saveSnapshot("never.vlk"));
            Handshake.say("initNative " + call("com.velkor.agent.Sampler", "initNative", new Class<?>[0]));
        } else if (args[0].equals("status")) {
            Handshake.say("asking");
            call("com.velkor.agent.Agent", "getConnectionStatus", new Class<?>[0]);
            Handshake.say("never printed");
        } else if (args[0].equals("instrument")) {
            String launcher = "com.velkor.launcher.Instrumenter";
            call(launcher, "init0", new Class<?>[] {String[].class}, (Object) new String[] {"e2e."});
            byte[] filtered = classBytes("e2ehelp/Burn.class");
            byte[] profiled = classBytes("e2e/Worker.class");
            Class<?>[] bytes = {byte[].class};
            Handshake.say("same " + (call(launcher, "instrumentClass0", bytes, (Object) filtered) == filtered));
            Object changed = call(launcher, "instrumentClass0", bytes, (Object) profiled);
            Handshake.say("changed " + (changed != profiled && ((byte[]) changed).length > profiled.length));
            Handshake.say("report '" + call(launcher, "getHotspotsVerbose0", new Class<?>[0]) + "'");
        }
    }

    private static Object call(String className, String name, Class<?>[] types, Object... arguments) throws Exception {
        Method method = Class.forName(className).getDeclaredMethod(name, types);
        method.setAccessible(true);
        return method.invoke(null, arguments);
    }

    private static byte[] classBytes(String resource) throws IOException {
        InputStream in = NativeProbe.class.getClassLoader().getResourceAsStream(resource);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] block = new byte[4096];
        int count;
        while ((count = in.read(block)) > 0) {
            out.write(block, 0, count);
        }
        in.close();
        return out.toByteArray();
    }
}
