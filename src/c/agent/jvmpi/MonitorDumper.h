#ifndef VELKOR_MONITORDUMPER_H
#define VELKOR_MONITORDUMPER_H

#include <jvmti.h>

#include <cstdint>

class JvmtiLayer;

// Monitor dumps in the layer's record layout (VelkorJvmpi.h): one record for each Java
// monitor that some live thread is waiting to enter or waiting on, as the VM tells them.
class MonitorDumper {
public:
    explicit MonitorDumper(JvmtiLayer& layer) : _layer(layer) {}

    // RequestEvent(MONITOR_DUMP): the dump, delivered on the calling thread.
    jint dump(JNIEnv* jni);

    MonitorDumper(const MonitorDumper&) = delete;
    MonitorDumper& operator=(const MonitorDumper&) = delete;

private:
    // The env_id of a thread object; 0 for a thread the layer does not know.
    uint64_t envOf(jthread thread);

    JvmtiLayer& _layer;
};

#endif
