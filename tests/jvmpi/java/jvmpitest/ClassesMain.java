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
        Await.until("the unload of jvmpiunload.Unloadable", new Await.Condition() {
            public boolean holds() {
                if (Agent.checkpoint("unloaded", "jvmpiunload.Unloadable") != 0) {
                    return true;
                }
                System.gc();
                return false;
            }
        });
    }

    private static void loadAndDrop(String directory) throws Exception {
        URLClassLoader loader = new URLClassLoader(new URL[] {new File(directory).toURI().toURL()}, null);
        Class<?> unloadable = loader.loadClass("jvmpiunload.Unloadable");
        unloadable.getMethod("touch").invoke(null);
        loader.close();
    }
}
