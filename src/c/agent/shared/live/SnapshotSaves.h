#ifndef VELKOR_SNAPSHOTSAVES_H
#define VELKOR_SNAPSHOTSAVES_H

#include <condition_variable>
#include <mutex>

// The offline snapshots being written. A Java thread may ask for one while the VM is
// ending, and the process's exit would cut the file off halfway; so the exit closes this
// record and waits for the saves under way, and a save that begins after that is refused
// instead of being started.
class SnapshotSaves {
public:
    SnapshotSaves();

    // A save begins; false once closed (the save must not be made).
    bool begin();
    // A save that began has ended.
    void end();
    // Refuses saves from now on and waits up to ms for those under way; false when one
    // is still under way at the end of that time.
    bool closeAndAwait(int ms);

    SnapshotSaves(const SnapshotSaves&) = delete;
    SnapshotSaves& operator=(const SnapshotSaves&) = delete;

private:
    std::mutex _lock;
    std::condition_variable _ended;
    int _underWay;  // guarded by _lock
    bool _closed;   // guarded by _lock
};

#endif
