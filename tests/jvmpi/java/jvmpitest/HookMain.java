package jvmpitest;

public class HookMain {
    public static void main(String[] args) {
        System.out.println("target=" + HookTarget.value());
        System.out.println("foreign=" + ForeignTarget.value());
        System.out.println("wasted=" + WastedTarget.value());
        Agent.checkpoint("counts", "end");
    }
}

class HookTarget {
    static String value() {
        return "ORIGINAL-CONSTANT";
    }
}

class ForeignTarget {
    static String value() {
        return "FOREIGN-CONSTANT";
    }
}

class WastedTarget {
    static String value() {
        return "WASTED-CONSTANT";
    }
}
