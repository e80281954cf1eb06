/*
 * Counts running saves under one mutex, so a begin() either counts before closing or is refused.
 */
#include "live/SnapshotSaves.h"

#include <chrono>

SnapshotSaves::SnapshotSaves() : _underWay(0), _closed(false) {}

bool SnapshotSaves::begin() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_closed) {
        return false;
    }
    _underWay++;
    return true;
}

void SnapshotSaves::end() {
    std::lock_guard<std::mutex> guard(_lock);
    _underWay--;
    _ended.notify_all();
}

bool SnapshotSaves::closeAndAwait(int ms) {
    std::unique_lock<std::mutex> guard(_lock);
    _closed = true;
    // Waiting releases the lock so end() can count down; a count already zero returns true at
    // once.
    return _ended.wait_for(guard, std::chrono::milliseconds(ms), [this] { return _underWay == 0; });
}
