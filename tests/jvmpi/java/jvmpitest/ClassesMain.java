package jvmpitest;

import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;

public class ClassesMain {
    public static void main(String[] args) throws Exception {
        Shapes shapes = new Shapes();
        shapes.area();
        Shapes.Inner.make();
        Agent.checkpoint("requestclass", "jvmpitest.Shapes");
        Agent.checkpoint("methodclass", "jvmpitest.Shapes");
        loadAndDrop(args[0]);
        for (int i = 0; i < 40 && Agent.checkpoint("unloaded", "jvmpiunload.Unloadable") == 0; i++) {
            System.gc();
            Thread.sleep(25);
        }
    }

    private static void loadAndDrop(String directory) throws Exception {
        URLClassLoader loader = new URLClassLoader(new URL[] {new File(directory).toURI().toURL()}, null);
        Class<?> unloadable = loader.loadClass("jvmpiunload.Unloadable");
        unloadable.getMethod("touch").invoke(null);
        loader.close();
    }
}
