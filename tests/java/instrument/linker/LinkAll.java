package linker;

// Loads and links the classes named on the command line without initialising them:
// linking a class runs the verifier over all of its methods. Prints how many were
// linked; a class that fails ends the program with its error.
public final class LinkAll {
    private LinkAll() {
    }

    public static void main(String[] args) throws Exception {
        ClassLoader loader = LinkAll.class.getClassLoader();
        int linked = 0;
        for (String name : args) {
            Class<?> type = Class.forName(name, false, loader);
            // Asking for the declared methods links the class.
            type.getDeclaredMethods();
            linked++;
        }
        System.out.println("linked " + linked);
    }
}
