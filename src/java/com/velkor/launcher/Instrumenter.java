package com.velkor.launcher;

import com.velkor.agent.Controller;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Profiles a program without a profiling interface in the VM: its classes are loaded
 * through a class loader of this class, which hands every class file to the native
 * instrumenter, and when the program ends its hot spots are printed.
 *
 * <pre>
 * java -Djava.library.path=DIR -cp DIR/velkor.jar com.velkor.launcher.Instrumenter \
 *      [--package NAME]... [--html] CLASSPATH MAINCLASS [ARGUMENTS...]
 * </pre>
 *
 * Only the classes of the named packages (prefixes of dotted class names) are profiled;
 * without one, the package of the main class. The program's own classes must be on
 * CLASSPATH, not on the class path of the VM, or the VM's loader would load them first.
 */
public final class Instrumenter {

    private static final String LIBRARY_NAME = "velkor";
    private static final Pattern ROW = Pattern.compile("<tr><td>(.*?)</td><td>(-?\\d+)</td><td>(-?\\d+)</td><tr>");

    private Instrumenter() {
    }

    public static void main(String[] args) throws Throwable {
        List<String> packages = new ArrayList<String>();
        boolean html = false;
        int next = 0;
        while (next < args.length && args[next].startsWith("--")) {
            if (args[next].equals("--package") && next + 1 < args.length) {
                packages.add(args[next + 1]);
                next += 2;
            } else if (args[next].equals("--html")) {
                html = true;
                next++;
            } else {
                usage("unknown option " + args[next]);
                return;
            }
        }
        if (args.length - next < 2) {
            usage("a class path and a main class are needed");
            return;
        }
        String classPath = args[next];
        String mainClass = args[next + 1];
        String[] programArguments = new String[args.length - next - 2];
        System.arraycopy(args, next + 2, programArguments, 0, programArguments.length);
        if (packages.isEmpty()) {
            packages.add(packageOf(mainClass));
        }

        System.loadLibrary(LIBRARY_NAME);
        init0(packages.toArray(new String[packages.size()]));
        ProfilingClassLoader loader = new ProfilingClassLoader(urlsOf(classPath), Instrumenter.class.getClassLoader());
        Method main = findMain(loader, mainClass);
        if (main == null) {
            return;
        }
        // The report also comes when the program ends the VM itself.
        Runtime.getRuntime().addShutdownHook(new Thread(new Report(html), "_velkor_report"));
        Controller.startCPURecording(true);
        Thread.currentThread().setContextClassLoader(loader);
        try {
            main.invoke(null, (Object) programArguments);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    /** The dotted package of a class with its trailing dot, or the class name in no package. */
    static String packageOf(String className) {
        int dot = className.lastIndexOf('.');
        return dot < 0 ? className : className.substring(0, dot + 1);
    }

    private static Method findMain(ClassLoader loader, String mainClass) {
        try {
            Method main = loader.loadClass(mainClass).getMethod("main", String[].class);
            if (!Modifier.isStatic(main.getModifiers())) {
                usage(mainClass + ".main is not static");
                return null;
            }
            return main;
        } catch (ClassNotFoundException e) {
            usage("no class " + mainClass + " on the class path");
        } catch (NoSuchMethodException e) {
            usage(mainClass + " has no main(String[])");
        }
        return null;
    }

    private static URL[] urlsOf(String classPath) throws MalformedURLException {
        List<URL> urls = new ArrayList<URL>();
        for (String entry : classPath.split(File.pathSeparator)) {
            if (entry.length() > 0) {
                urls.add(new File(entry).toURI().toURL());
            }
        }
        return urls.toArray(new URL[urls.size()]);
    }

    private static void usage(String problem) {
        System.err.println(problem);
        System.err.println("usage: Instrumenter [--package NAME]... [--html] CLASSPATH MAINCLASS [ARGUMENTS...]");
        System.exit(2);
    }

    /** The report as text: milliseconds, calls and method, one hot spot a line, largest first. */
    static void printReport(String rows, PrintStream out) {
        out.println("Hot spots (self time):");
        out.println(String.format("%10s %10s  %s", "ms", "calls", "method"));
        Matcher row = ROW.matcher(rows);
        while (row.find()) {
            String method = row.group(1).replace("&lt;", "<").replace("&gt;", ">");
            out.println(String.format("%10s %10s  %s", row.group(3), row.group(2), method));
        }
    }

    private static final class Report implements Runnable {
        private final boolean html;

        Report(boolean html) {
            this.html = html;
        }

        @Override
        public void run() {
            String rows = getHotspotsVerbose0();
            if (html) {
                System.out.println("<table>");
                System.out.println("<tr><th>method</th><th>calls</th><th>ms</th></tr>");
                System.out.println(rows);
                System.out.println("</table>");
            } else {
                printReport(rows, System.out);
            }
            System.out.flush();
        }
    }

    /**
     * Loads the program's classes itself (it is not parallel capable, so one class is
     * instrumented at a time) and hands each to the native instrumenter before defining it.
     */
    private static final class ProfilingClassLoader extends URLClassLoader {

        ProfilingClassLoader(URL[] urls, ClassLoader parent) {
            super(urls, parent);
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            InputStream in = getResourceAsStream(name.replace('.', '/') + ".class");
            if (in == null) {
                throw new ClassNotFoundException(name);
            }
            byte[] bytes;
            try {
                bytes = readAll(in);
            } catch (IOException e) {
                throw new ClassNotFoundException(name, e);
            }
            byte[] changed = instrumentClass0(bytes);
            return defineClass(name, changed, 0, changed.length);
        }

        private static byte[] readAll(InputStream in) throws IOException {
            try {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                byte[] block = new byte[8192];
                int count;
                while ((count = in.read(block)) > 0) {
                    out.write(block, 0, count);
                }
                return out.toByteArray();
            } finally {
                in.close();
            }
        }
    }

    /** The class's bytes with the profiling hooks, or the very array given when it stays as it is. */
    private static native byte[] instrumentClass0(byte[] classBytes);

    /** Starts the native side; the packages name the classes that are profiled. */
    private static native void init0(String[] filters);

    /** HTML table rows, one per hot spot of 1 ms and more. */
    private static native String getHotspotsVerbose0();
}
