/*
 * Holds one channel number and one process id behind a mutex and tells callers whether a
 * requesting channel matches that channel. Bind sets the two values together, so readers find
 * either a real pair or none at all.
 */
#include "applicationsharing/RemoteCapturingPeer.h"

#include <mutex>

#include "remote_objects/SerializationContext.h"

namespace service_layer {

namespace {

struct Binding {
    std::mutex mutex;
    std::int32_t channel = RemoteCapturingPeer::kNoChannel;
    std::int64_t process = RemoteCapturingPeer::kNoProcess;
};

Binding& TheBinding() {
    static Binding* binding = new Binding;  // lives as long as the process
    return *binding;
}

}  // namespace

void RemoteCapturingPeer::Bind(std::int32_t channel, std::int64_t processId) {
    Binding& b = TheBinding();
    std::lock_guard<std::mutex> hold(b.mutex);
    b.channel = channel < 0 ? kNoChannel : channel;
    b.process = b.channel == kNoChannel || processId <= 0 ? kNoProcess : processId;
    // A channel needs a positive process id to stay bound: Bind(3, 0) stores channel 3, then
    // kNoProcess, and so ends with kNoChannel.
    if (b.process == kNoProcess) b.channel = kNoChannel;
}

void RemoteCapturingPeer::Unbind() { Bind(kNoChannel, kNoProcess); }

std::int32_t RemoteCapturingPeer::GetChannel() {
    Binding& b = TheBinding();
    std::lock_guard<std::mutex> hold(b.mutex);
    return b.channel;
}

std::int64_t RemoteCapturingPeer::GetProcessId() {
    Binding& b = TheBinding();
    std::lock_guard<std::mutex> hold(b.mutex);
    return b.process;
}

bool RemoteCapturingPeer::Accepts(std::int32_t requestingChannel) {
    if (requestingChannel == sl::SerializationContext::kNoChannel) return true;
    // GetChannel returns -2 while nothing is bound, so negative numbers are refused before the
    // comparison could match them.
    if (requestingChannel < 0) return false;
    return requestingChannel == GetChannel();
}

bool RemoteCapturingPeer::AcceptsCurrentCaller() {
    return Accepts(sl::SerializationContext::GetCurrentRequestingChannel());
}

}  // namespace service_layer
