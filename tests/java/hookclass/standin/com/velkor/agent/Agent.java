package com.velkor.agent;

/** Stands in for the agent's class in the main-class tests: prints every call. */
public final class Agent {
    public static void initFromMainClass(String mainClass) {
        System.out.println("Agent.initFromMainClass(" + mainClass + ")");
    }

    public static void waitForDisconnect() {
        System.out.println("Agent.waitForDisconnect()");
    }
}
