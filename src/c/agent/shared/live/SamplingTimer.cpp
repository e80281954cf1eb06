#include "live/SamplingTimer.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>

SamplingTimer::SamplingTimer(int intervalMs)
    : _event(CreateEventA(nullptr, FALSE, FALSE, nullptr)), _timer(0), _interval(intervalMs < 1 ? 1 : intervalMs) {
    start();
}

SamplingTimer::~SamplingTimer() {
    end();
    if (_event != nullptr) {
        CloseHandle(static_cast<HANDLE>(_event));
    }
}

void SamplingTimer::setInterval(int intervalMs) {
    int interval = intervalMs < 1 ? 1 : intervalMs;
    if (interval == _interval) {
        return;
    }
    end();
    _interval = interval;
    start();
}

bool SamplingTimer::waitForTick(int timeoutMs) {
    if (_event == nullptr || _timer == 0) {
        // Without a timer there is no tick to wait for: the wait is a plain pause.
        Sleep(static_cast<DWORD>(timeoutMs));
        return false;
    }
    return WaitForSingleObject(static_cast<HANDLE>(_event), static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

// The system's timer resolution goes down to the interval while the timer runs, and is
// given back with it.
void SamplingTimer::start() {
    if (_event == nullptr) {
        return;
    }
    timeBeginPeriod(static_cast<UINT>(_interval));
    _timer = timeSetEvent(static_cast<UINT>(_interval), 1, reinterpret_cast<LPTIMECALLBACK>(_event), 0,
                          TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
}

void SamplingTimer::end() {
    if (_event == nullptr) {
        return;
    }
    if (_timer != 0) {
        timeKillEvent(_timer);
        _timer = 0;
    }
    timeEndPeriod(static_cast<UINT>(_interval));
}
#endif
