/*
 * Turns JVMTI stack frames into JVMPI call traces with line numbers. A trace is first taken into a
 * buffer of the calling thread, then each frame's position is looked up in the line table of its
 * method. Those tables are shared by all threads under a reader-writer lock and stay in the map
 * once added, which lets lookups use them after the lock is released. Line ranges of whole methods
 * bypass this store.
 */
#include "CallTraces.h"

#include "JvmtiFailure.h"

#include <algorithm>
#include <mutex>

namespace {

// Frames of the last trace taken on this thread: no allocation per sample.
thread_local std::vector<jvmtiFrameInfo> t_frames;

}  // namespace

CallTraces::CallTraces(jvmtiEnv* jvmti) : _jvmti(jvmti) {}

const CallTraces::LineTable& CallTraces::tableOf(jmethodID method) {
    {
        // The common case needs only the shared lock, so threads taking traces do not block each
        // other.
        std::shared_lock<std::shared_mutex> guard(_lock);
        auto found = _tables.find(method);
        if (found != _tables.end()) {
            return found->second;
        }
    }
    // The VM is asked with no lock held. A method without lines gets an empty table, which is
    // stored as well, so the VM is not asked again.
    LineTable table;
    JvmtiMemory<jvmtiLineNumberEntry> entries(_jvmti);
    if (readLineTable(method, entries)) {
        for (const jvmtiLineNumberEntry& entry : entries) {
            table.push_back(Line{entry.start_location, entry.line_number});
        }
        // The binary search in lineOf needs ascending starts.
        std::sort(table.begin(), table.end(), [](const Line& a, const Line& b) { return a.start < b.start; });
    }
    std::unique_lock<std::shared_mutex> guard(_lock);
    // Two threads may have read the same table meanwhile. emplace then keeps the first one and
    // returns it, so references already given out stay valid.
    return _tables.emplace(method, std::move(table)).first->second;  // unordered_map keeps references
}

jint CallTraces::lineOf(jmethodID method, jlocation location) {
    if (method == nullptr || location < 0) {
        return 0;
    }
    const LineTable& table = tableOf(method);
    // Finds the first entry beyond the location; the one before it covers the location. With
    // starts 0, 5 and 9, location 7 stops at 9 and yields the line of 5.
    auto after = std::upper_bound(table.begin(), table.end(), location,
                                  [](jlocation at, const Line& line) { return at < line.start; });
    return after == table.begin() ? 0 : (after - 1)->line;
}

void CallTraces::lineRange(jmethodID method, jint* start, jint* end) {
    // Read without keeping the table: most methods never appear in a trace.
    *start = 0;
    *end = 0;
    JvmtiMemory<jvmtiLineNumberEntry> entries(_jvmti);
    if (method == nullptr || !readLineTable(method, entries)) {
        return;
    }
    for (const jvmtiLineNumberEntry& entry : entries) {
        jint line = entry.line_number;
        *start = *start == 0 ? line : std::min(*start, line);
        *end = std::max(*end, line);
    }
}

bool CallTraces::readLineTable(jmethodID method, JvmtiMemory<jvmtiLineNumberEntry>& entries) {
    jvmtiError error = _jvmti->GetLineNumberTable(method, &entries.count, &entries.data);
    switch (error) {
    case JVMTI_ERROR_ABSENT_INFORMATION:  // compiled without lines
    case JVMTI_ERROR_NATIVE_METHOD:
    case JVMTI_ERROR_MUST_POSSESS_CAPABILITY:  // told when the layer took its capabilities
        return false;
    default:
        return !JvmtiFailure::failed(error, JvmtiFailure::LINE_NUMBERS);
    }
}

void CallTraces::fill(jthread thread, JVMPI_CallTrace* trace, jint depth) {
    trace->num_frames = 0;
    if (depth <= 0 || trace->frames == nullptr) {
        return;
    }
    // The buffer only grows, so its size may exceed depth; the VM is therefore given depth as the
    // limit.
    if (t_frames.size() < static_cast<size_t>(depth)) {
        t_frames.resize(static_cast<size_t>(depth));
    }
    jint count = 0;
    if (_jvmti->GetStackTrace(thread, 0, depth, t_frames.data(), &count) != JVMTI_ERROR_NONE) {
        return;
    }
    for (jint i = 0; i < count; i++) {
        trace->frames[i].method_id = t_frames[i].method;
        trace->frames[i].lineno = lineOf(t_frames[i].method, t_frames[i].location);
    }
    trace->num_frames = count;
}
