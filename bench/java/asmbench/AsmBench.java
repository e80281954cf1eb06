package asmbench;

import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.BufferedInputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

/**
 * The reference for the class-file benchmarks: ASM over the very class files that the
 * native benchmark holds, in a process of its own so that its first pass is what a VM
 * start-up pays. The corpus file holds each class as a 4-byte big-endian length and
 * its bytes.
 *
 *   java -cp asm.jar:classes asmbench.AsmBench CORPUS MODE SECONDS
 *
 * MODE is "readwrite" (ClassReader into a fresh ClassWriter, every method decoded and
 * encoded again), "readwrite-copy" (the ClassWriter built on the reader, so unchanged
 * methods are copied as bytes) or "instrument" (a call of a static hook with two short
 * arguments at every method's entry and before every return, the writer built on the
 * reader as an ASM agent does). Prints "first NANOS", then "pass NANOS" for every warm
 * pass run within SECONDS, then "classes N" and "bytes N".
 */
public final class AsmBench {
    private static final String HOOK_CLASS = "com/velkor/agent/Agent";
    private static volatile long sink;

    public static void main(String[] args) throws IOException {
        byte[][] classes = load(args[0]);
        String mode = args[1];
        double seconds = Double.parseDouble(args[2]);
        long first = pass(classes, mode);
        System.out.println("first " + first);
        long deadline = System.nanoTime() + (long) (seconds * 1e9);
        int passes = 0;
        while (passes < 3 || System.nanoTime() < deadline) {
            System.out.println("pass " + pass(classes, mode));
            passes++;
        }
        long bytes = 0;
        for (byte[] c : classes) {
            bytes += c.length;
        }
        System.out.println("classes " + classes.length);
        System.out.println("bytes " + bytes);
        System.out.println("sink " + sink);
    }

    private static byte[][] load(String path) throws IOException {
        List<byte[]> list = new ArrayList<>();
        try (DataInputStream in = new DataInputStream(new BufferedInputStream(new FileInputStream(path)))) {
            while (in.available() > 0) {
                byte[] bytes = new byte[in.readInt()];
                in.readFully(bytes);
                list.add(bytes);
            }
        }
        return list.toArray(new byte[0][]);
    }

    private static long pass(byte[][] classes, String mode) {
        long written = 0;
        long start = System.nanoTime();
        for (byte[] bytes : classes) {
            ClassReader reader = new ClassReader(bytes);
            ClassWriter writer;
            switch (mode) {
                case "readwrite":
                    writer = new ClassWriter(0);
                    reader.accept(writer, 0);
                    break;
                case "readwrite-copy":
                    writer = new ClassWriter(reader, 0);
                    reader.accept(writer, 0);
                    break;
                case "instrument":
                    writer = new ClassWriter(reader, 0);
                    reader.accept(new Hooks(writer), 0);
                    break;
                default:
                    throw new IllegalArgumentException(mode);
            }
            written += writer.toByteArray().length;
        }
        long elapsed = System.nanoTime() - start;
        sink += written;
        return elapsed;
    }

    private static final class Hooks extends ClassVisitor {
        private int methodId;

        Hooks(ClassVisitor next) {
            super(Opcodes.ASM9, next);
        }

        @Override
        public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                                         String[] exceptions) {
            MethodVisitor next = super.visitMethod(access, name, descriptor, signature, exceptions);
            return next == null ? null : new MethodHooks(next, ++methodId);
        }
    }

    private static final class MethodHooks extends MethodVisitor {
        private final int id;

        MethodHooks(MethodVisitor next, int id) {
            super(Opcodes.ASM9, next);
            this.id = id;
        }

        private void hook(String name) {
            super.visitIntInsn(Opcodes.SIPUSH, (short) (id & 0xFFFF));
            super.visitIntInsn(Opcodes.SIPUSH, (short) (id >>> 16));
            super.visitMethodInsn(Opcodes.INVOKESTATIC, HOOK_CLASS, name, "(SS)V", false);
        }

        @Override
        public void visitCode() {
            super.visitCode();
            hook("__velkor_enterMethod");
        }

        @Override
        public void visitInsn(int opcode) {
            if (opcode >= Opcodes.IRETURN && opcode <= Opcodes.RETURN) {
                hook("__velkor_exitMethod");
            }
            super.visitInsn(opcode);
        }

        @Override
        public void visitMaxs(int maxStack, int maxLocals) {
            super.visitMaxs(maxStack + 2, maxLocals);
        }
    }
}
