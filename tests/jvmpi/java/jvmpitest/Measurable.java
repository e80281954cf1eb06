package jvmpitest;

public interface Measurable {
    int SIDES = 4;

    double area();
}
