#ifndef VELKOR_PROFILINGSESSIONPART_H
#define VELKOR_PROFILINGSESSIONPART_H

class ProfilingSession;

// Base of the parts that hold a session's data (class, sampler, ...): each keeps a
// pointer back to the session whose monitors and sibling parts it uses.
class ProfilingSessionPart {
public:
    explicit ProfilingSessionPart(ProfilingSession* session) : _session(session) {}

    ProfilingSession* getSession() const { return _session; }

protected:
    ProfilingSession* _session; // not owned
};

#endif
