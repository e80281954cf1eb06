package mc;

/** A public main that is not static is still the main method. */
public class InstanceMain {
    public void main(String[] args) {
        System.out.println("instance main");
    }
}
