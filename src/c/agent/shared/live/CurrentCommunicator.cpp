/*
 * Guards one communicator pointer with a mutex, so that a status read, which calls into the
 * object, finishes before replace() can hand that object back for deletion.
 */
#include "live/CurrentCommunicator.h"

#include "protocol/Communicator.h"

CurrentCommunicator::CurrentCommunicator() : _communicator(nullptr) {}

int CurrentCommunicator::getStatus() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _communicator != nullptr ? _communicator->getStatus() : Communicator::STATUS_CLOSED;
}

bool CurrentCommunicator::isWaitingForGui() const {
    std::lock_guard<std::mutex> hold(_lock);
    if (_communicator == nullptr) {
        return false;
    }
    // The status is read once, so both comparisons judge the same value; shouldReconnect() is
    // asked just for a closed communicator.
    int status = _communicator->getStatus();
    return status == Communicator::STATUS_WAITING ||
           (status == Communicator::STATUS_CLOSED && _communicator->shouldReconnect());
}

Communicator* CurrentCommunicator::replace(Communicator* next) {
    std::lock_guard<std::mutex> hold(_lock);
    Communicator* previous = _communicator;
    _communicator = next;
    return previous;
}

Communicator* CurrentCommunicator::get() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _communicator;
}
