#ifndef VELKOR_TEST_CPUSESSIONFIXTURE_H
#define VELKOR_TEST_CPUSESSIONFIXTURE_H

// A synthetic CPU recording whose every number is chosen so that the views' rules show:
// two threads with equal paths to merge, nested filtered calls, a filtered first-level
// call, recursion, waits, blocks and net I/O on nodes, an ignored thread, a thread
// without description, monitors of two classes and a raw monitor, monitor events.
//
// Classes (class part list order): com.app.Main, com.app.util.Worker, com.lib.Lib
// (filtered by "com.lib."), Plain. Methods (list order): Main.main, Worker.work,
// Worker.run, Worker.callback, Lib.call, Lib.inner, Lib.other, Plain.tiny.
//
// Thread A "main" [main] (parent "system", start 1000, CPU time 7000, statuses running at 1
// and waiting at 2 in 10 ms units; totals: waiting 2 events 2200 us, blocking 1 event 250):
//   root 10000
//     main@0 10000 x1
//       work@12 6000 x3, waiting 1600 and 600
//         call@20 (filtered) 2500 x5
//           inner@21 (filtered) 1000 x7
//             callback@30 400 x2, blocking 250
//       work@13 3000 x1, net I/O 40                (child lists: newest first)
// Thread B "worker-1" [pool] (parent "main", start 2000, ended at 9000, CPU time 3000;
// totals: waiting 1 event 1500):
//   root 4000
//     main@0 3000 x1
//       work@12 2000 x2, waiting 1500
//         run@40 1500 x1
//           run@41 900 x1
//             run@40 300 x1
//               callback@43 50 x1
//             callback@42 100 x1
//     other@0 (filtered) 1000 x4
// Thread C "_velkor_idle" [system], ignored, empty tree.
// Thread D without description: root 5 -> tiny@0 5 x1.
//
// Monitors: object monitor 0x1000 of Worker (display 1: blocking 300, waiting 2000),
// object monitor 0x2000 of Worker (display 2: blocking 100), object monitor 0x3000 of Main
// (display 3: no events), raw monitor 0x4000 (display 7: blocking 50).
// History: blocking on display 1 for 300 us at 5000 by A at callback@30, owned by B at
// run@41; waiting on raw display 7 for 2000 us at 6000 by B at work@12, no owner.
// Current: blocking on display 2 for 100 us at 7000 by A at work@13, owned by B at main@0.

#include "containers/ArrayList.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "session/CpuProfilingSession.h"
#include "records/MethodDesc.h"
#include "threads/MonitorEntry.h"
#include "records/MonitorManager.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include <string>
#include <vector>

class CpuSessionFixture {
public:
    // Builds the recording into the two parts, which own every record from then on.
    CpuSessionFixture(ClassProfilingSession* classPart, CpuProfilingSession* cpuPart);

    ClassData* mainClass;
    ClassData* worker;
    ClassData* lib;
    ClassData* plain;
    MethodDesc* main;
    MethodDesc* work;
    MethodDesc* run;
    MethodDesc* callback;
    MethodDesc* call;
    MethodDesc* inner;
    MethodDesc* other;
    MethodDesc* tiny;
    ThreadManager* threadA;
    ThreadManager* threadB;
    ThreadManager* threadC;
    ThreadManager* threadD;
    // Nodes that monitor entries point to.
    CallStackTree* aCallback30;
    CallStackTree* aWork13;
    CallStackTree* bMain;
    CallStackTree* bWork12;
    CallStackTree* bRun41;
    MonitorManager* monitor1;
    MonitorManager* monitor2;
    MonitorManager* monitor3;
    MonitorManager* rawMonitor;

    std::vector<ClassData*> classes() const { return {mainClass, worker, lib, plain}; }
    std::vector<MethodDesc*> methods() const { return {main, work, run, callback, call, inner, other, tiny}; }

    // A name for each record of the recording, for comparing replies across sessions.
    std::vector<std::pair<const void*, std::string>> labels() const;

private:
    ClassData* addClass(const char* name);
    MethodDesc* addMethod(ClassData* classData, const char* name);
    ThreadManager* addThread(const char* name, const char* group, const char* parent, jlong start);
    CallStackTree* add(ThreadManager* thread, CallStackTree* parent, MethodDesc* method, unsigned short line,
                       jlong value, unsigned int count);
    MonitorManager* addMonitor(PointerHashMap<MonitorManager>* map, bool raw, uintptr_t id, int displayId,
                               ClassData* classData);

    ClassProfilingSession* _classPart;
    CpuProfilingSession* _cpuPart;
};

#endif
