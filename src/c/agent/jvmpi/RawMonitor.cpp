/*
 * Builds re-entrant monitors from a mutex and a condition variable. The mutex is held only inside
 * a call; between calls, ownership is the pair of owner and a non-zero entry count. Threads
 * blocked in enter sleep on the condition variable until exit or wait drops the count to 0 and
 * wakes them.
 */
#include "RawMonitor.h"

#include <chrono>

JVMPI_RawMonitor RawMonitor::create(const char*) {
    return new _JVMPI_RawMonitor();
}

jint RawMonitor::enter(JVMPI_RawMonitor monitor) {
    if (monitor == nullptr) {
        return JVMPI_FAIL;
    }
    std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(monitor->lock);
    monitor->released.wait(guard, [&] { return monitor->entries == 0 || monitor->owner == me; });
    monitor->owner = me;
    monitor->entries++;
    return JVMPI_SUCCESS;
}

jint RawMonitor::exit(JVMPI_RawMonitor monitor) {
    if (monitor == nullptr) {
        return JVMPI_FAIL;
    }
    std::lock_guard<std::mutex> guard(monitor->lock);
    if (monitor->entries == 0 || monitor->owner != std::this_thread::get_id()) {
        return JVMPI_FAIL;
    }
    if (--monitor->entries == 0) {
        monitor->owner = std::thread::id();
        monitor->released.notify_all();
    }
    return JVMPI_SUCCESS;
}

jint RawMonitor::wait(JVMPI_RawMonitor monitor, jlong ms) {
    if (monitor == nullptr || ms < 0) {
        return JVMPI_FAIL;
    }
    std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(monitor->lock);
    if (monitor->entries == 0 || monitor->owner != me) {
        return JVMPI_FAIL;
    }
    // After three enters this saves 3, so the caller still owes three exits once the wait is over.
    int entries = monitor->entries;
    monitor->entries = 0;
    monitor->owner = std::thread::id();
    monitor->released.notify_all();
    if (ms == 0) {
        for (;;) {
            monitor->released.wait(guard);  // nothing ends this wait
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Other threads' releases signal the same condition variable, so an early wake-up goes back to
    // sleep until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        monitor->released.wait_until(guard, deadline);
    }
    // Another thread may own the monitor at the deadline, so the call can last longer than ms.
    monitor->released.wait(guard, [&] { return monitor->entries == 0; });
    monitor->owner = me;
    monitor->entries = entries;
    return JVMPI_SUCCESS;
}
