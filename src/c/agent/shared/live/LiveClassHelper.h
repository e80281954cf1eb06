#ifndef VELKOR_LIVECLASSHELPER_H
#define VELKOR_LIVECLASSHELPER_H

#include <atomic>

class MethodDesc;

// The records of the two methods whose calls the thread managers count as waits:
// java.lang.Thread.sleep(J)V and java.lang.Object.wait(J)V. The class part sets each once,
// under the class monitor, when the method's record is made; the hooks read them without
// a lock. Null while unknown.
class LiveClassHelper {
public:
    static std::atomic<MethodDesc*> sleepMethodDesc;
    static std::atomic<MethodDesc*> waitMethodDesc;

    // Whether the method is one of the two.
    static bool isWaitMethod(const MethodDesc* method) {
        return method == sleepMethodDesc.load(std::memory_order_acquire) ||
               method == waitMethodDesc.load(std::memory_order_acquire);
    }
};

#endif
