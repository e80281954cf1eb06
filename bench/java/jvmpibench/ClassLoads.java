package jvmpibench;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;

// Defines one small class count times, each in a class loader of its own, and prepares it.
public class ClassLoads {
    static final class OneClassLoader extends ClassLoader {
        OneClassLoader() {
            super(null);
        }

        Class<?> define(byte[] bytes) {
            return defineClass("jvmpibench.Loaded", bytes, 0, bytes.length);
        }
    }

    public static void main(String[] args) throws Exception {
        int count = Integer.parseInt(args[0]);
        byte[] bytes = read("/jvmpibench/Loaded.class");
        long events = Bench.events(42);
        long start = System.nanoTime();
        for (int i = 0; i < count; i++) {
            Class<?> loaded = new OneClassLoader().define(bytes);
            loaded.getDeclaredConstructor().newInstance();  // links, prepares, initialises
        }
        long time = System.nanoTime() - start;
        Bench.result(time, Bench.events(42) - events);
    }

    static byte[] read(String resource) throws Exception {
        InputStream in = ClassLoads.class.getResourceAsStream(resource);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buffer = new byte[4096];
        for (int n; (n = in.read(buffer)) > 0;) {
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }
}
