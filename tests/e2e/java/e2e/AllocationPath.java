package e2e;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.List;

/**
 * Known allocations on a known path: main calls build, build calls make COUNT times, and
 * make allocates one AllocationPayload, which stays reachable until the program ends.
 * It allocates only after the line "go", so that recording can be switched on first.
 * The VM reports allocations from the point it chose for its next sample when reporting
 * was switched on, on average 512 KB later: a throw-away warm-up passes that point.
 */
public class AllocationPath {

    public static final int COUNT = 20000;
    private static final List<Object> KEPT = new ArrayList<Object>(COUNT);

    public static void main(String[] args) throws IOException {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        System.out.println("ready");
        System.out.flush();
        in.readLine();
        warmUp();
        build();
        System.out.println("workload done");
        System.out.flush();
        in.readLine();
        System.out.println("released " + KEPT.size());
        System.out.flush();
    }

    static int warmUp() {
        int sum = 0;
        for (int i = 0; i < 16 * 1024; i++) {
            sum += new byte[1024].length;
        }
        return sum;
    }

    static void build() {
        for (int i = 0; i < COUNT; i++) {
            KEPT.add(make());
        }
    }

    static AllocationPayload make() {
        return new AllocationPayload(KEPT.size());
    }
}
