#ifndef VELKOR_PLATFORM_H
#define VELKOR_PLATFORM_H

// What differs between the builds of the agent at run time: the platform it runs on, the
// rules that follow from it, and the start-up report of a VM without a profiling
// interface. The Windows build finds its platform at run time; the Solaris build
// (VELKOR_SOLARIS) estimates CPU time always and reports at more length.
class Platform {
public:
    // 1: Windows 9x/ME, 2: the Windows NT family (Windows build, found once through
    // GetVersionExA and announced in a message); 5 in every other build, without message.
    static int getPlatformId();
    // Classes under "sun/" are filtered only where the platform id is 5.
    static bool filtersSunClasses();
    // True where CPU time is the estimate 1/runnable threads instead of the thread's CPU clock:
    // always in the Solaris build; platform ids 1, 3 and 4 elsewhere.
    static bool estimatesCpuTime();
    // Tests choose the id; 0 lets the next call find it again.
    static void setPlatformIdForTests(int id);
    // The lines printed when the VM offers no profiling interface, before the exit with code 1:
    // one line, three in the Solaris build.
    static void reportMissingProfilingInterface();
};

#endif
