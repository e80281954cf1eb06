package mc;

/** Left as it is: runs the instance main and touches the class without main. */
public class Driver {
    public static void main(String[] args) {
        new InstanceMain().main(args);
        NoMain.value();
        System.out.println("driver done");
    }
}
