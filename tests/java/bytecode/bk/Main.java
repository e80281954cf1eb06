package bk;

// Runs every test class and prints what it computed; a rewritten copy of these
// classes must print exactly the same.
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        System.out.println("fib " + Arith.fib(10));
        System.out.println("gcd " + Arith.gcd(1071, 462));
        System.out.println("mix " + Arith.mix(7L, 2.5, 3.25f, (short) -4, (byte) 9, 'x'));
        System.out.println("steps " + Arith.steps(1000));
        System.out.println("loop " + Arith.loopFromTheTop(5));
        Arith.nothing();

        Ctors.Base plain = new Ctors.Base();
        Ctors.Derived derived = new Ctors.Derived(5);
        Ctors.Derived chained = new Ctors.Derived();
        System.out.println("ctors " + plain.describe() + " " + derived.describe() + " " + chained.describe());
        System.out.println("ctor handler " + new Ctors.Guarded("12").value + " " + new Ctors.Guarded("x").value);

        System.out.println("catch " + Handlers.parse("42") + " " + Handlers.parse("nope"));
        System.out.println("finally " + Handlers.withFinally(3) + " " + Handlers.withFinally(-3));
        System.out.println("nested " + Handlers.nested(0) + " " + Handlers.nested(1) + " " + Handlers.nested(2));
        System.out.println("multi " + Handlers.multi(0) + Handlers.multi(1) + Handlers.multi(2) + Handlers.multi(3));
        System.out.println("sync " + Handlers.synced(new Object(), 6));
        System.out.println("rethrow " + Handlers.callsThrower());
        System.out.println("resources " + Handlers.resources(4));

        StringBuilder switches = new StringBuilder();
        for (int i = -2; i < 12; i++) {
            switches.append(Switches.table0(i)).append(Switches.table1(i)).append(Switches.table2(i))
                    .append(Switches.table3(i)).append(Switches.lookup0(i * 1000)).append(Switches.lookup1(i * 1000))
                    .append(Switches.lookup2(i * 1000)).append(Switches.lookup3(i * 1000)).append(' ');
        }
        System.out.println("switches " + switches);
        System.out.println("strings " + Switches.named("alpha") + Switches.named("beta") + Switches.named("omega"));
        System.out.println("enums " + Switches.colour(Switches.Colour.RED) + Switches.colour(Switches.Colour.BLUE));
        System.out.println("in loop " + Switches.inLoop(40));

        System.out.println("shapes " + Shapes.totalArea(3));
        System.out.println("grid " + Shapes.grid(3, 4));
        System.out.println("cast " + Shapes.castAround(new Shapes.Square(2)) + " " + Shapes.castAround("text"));

        System.out.println("long branch " + Generated.longLoop(3));
        System.out.println("near branch " + Generated.nearLoop(3));
        System.out.println("many locals " + Generated.manyLocals(2));
        System.out.println("wide increment " + Generated.wideIncrement(5));
    }
}
