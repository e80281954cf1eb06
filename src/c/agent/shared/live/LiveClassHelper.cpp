/*
 * Defines the two process-wide wait-method records, null until a match is stored.
 */
#include "live/LiveClassHelper.h"

std::atomic<MethodDesc*> LiveClassHelper::sleepMethodDesc{nullptr};
std::atomic<MethodDesc*> LiveClassHelper::waitMethodDesc{nullptr};
