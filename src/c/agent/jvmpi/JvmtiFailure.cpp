/*
 * Filters JVMTI results and prints one message per kind of failure, using atomic flags that all
 * threads share.
 */
#include "JvmtiFailure.h"

#include "JvmtiLayer.h"
#include "base/MessageUtil.h"

namespace {

#define VELKOR_JVMTI_FAILURE_MESSAGE(kind, message) message,
// Expanded from the same list as Kind, so a kind is the index of its message.
const char* const MESSAGES[] = {VELKOR_JVMTI_FAILURES(VELKOR_JVMTI_FAILURE_MESSAGE)};
#undef VELKOR_JVMTI_FAILURE_MESSAGE

}  // namespace

std::atomic<bool> JvmtiFailure::s_reported[KIND_COUNT];

void JvmtiFailure::report(Kind kind) {
    // The range test must come before the flag is indexed. exchange lets just one of several
    // threads failing together see false and print.
    if (kind < 0 || kind >= KIND_COUNT || s_reported[kind].exchange(true, std::memory_order_relaxed)) {
        return;
    }
    MessageUtil::message("%s", MESSAGES[kind]);
}

bool JvmtiFailure::failed(jvmtiError error, Kind kind) {
    if (error == JVMTI_ERROR_NONE) {
        return false;
    }
    // A VM that has died refuses every call, on threads still running into the layer: that
    // costs the user nothing more.
    JvmtiLayer* layer = JvmtiLayer::get();
    if (error != JVMTI_ERROR_WRONG_PHASE || layer == nullptr || !layer->isDead()) {
        report(kind);
    }
    return true;
}

const char* JvmtiFailure::getMessage(Kind kind) {
    return kind >= 0 && kind < KIND_COUNT ? MESSAGES[kind] : "";
}

void JvmtiFailure::forgetReports() {
    for (std::atomic<bool>& reported : s_reported) {
        reported.store(false, std::memory_order_relaxed);
    }
}
