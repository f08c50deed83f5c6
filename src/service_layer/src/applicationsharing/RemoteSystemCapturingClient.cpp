/*
 * Turns each capture operation into a remote invocation and, for the two that return data, makes
 * the caller wait for the answer. Such a call opens the request with StartRemoteRequest, sends it
 * with RemoteInvoke and blocks in Wait4RemoteResult; the matching On method stores the answer and
 * lowers the event's tick count, which ends the wait. The request state is changed only with the
 * object's write lock and then the event's lock held, taken in that order everywhere.
 */
#include "applicationsharing/RemoteSystemCapturingClient.h"

#include <ostream>
#include <vector>

#include "FullLog.h"
#include "remote_objects/RPCServer.h"
#include "threading/ThreadObj.h"

namespace service_layer {

using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::WriterLock;

// No methods are listed, since the client adds none to those its base class reflects.
SL_REFLECTION_BEGIN(service_layer::RemoteSystemCapturingClient, service_layer::RemoteSystemCapturingRMI, nullptr)
SL_REFLECTION_END()

RemoteSystemCapturingClient::RemoteSystemCapturingClient()
    : mAnswerEvent(new CountableEvent(kAnswerEventCode)) {
    SetPath(sl::RPC_Server::GetNewObjName("s"));
}

RemoteSystemCapturingClient::RemoteSystemCapturingClient(const Ptr<sl::RPC_Server>& server, const std::string& name)
    : mAnswerEvent(new CountableEvent(kAnswerEventCode)) {
    NameAndAssign(server, name);
}

// Runs while this class's members still exist; the same call in the base destructor comes only
// after they are gone.
RemoteSystemCapturingClient::~RemoteSystemCapturingClient() { disconnect_all(); }

// ---- answers ------------------------------------------------------------------

bool RemoteSystemCapturingClient::takeAnswerLocked(RequestKind kind) {
    // Late answers are counted off before the open request is looked at. After one content request
    // has timed out, the count for that kind is 1: the next content answer lowers it to 0 and is
    // refused, and the one after it is taken.
    if (mLateAnswers[kind] > 0) {
        --mLateAnswers[kind];  // the answer of a request that timed out
        return false;
    }
    // A tick count of 0 means that no request is waiting. The kind must match as well, so that a
    // content answer cannot close a request for changed regions.
    return mAnswerEvent->GetTicks() != 0 && mOpenRequest == kind;
}

void RemoteSystemCapturingClient::OnChangedWindowRegions(const ChangedRegions& regions) {
    // Declared before both locks and therefore destroyed after them, when neither is held any
    // more.
    hx::threading::DeferredReleases wakeLater;
    WriterLock hold(this);
    hx::threading::Lock event(mAnswerEvent.get());
    if (!takeAnswerLocked(ChangedRegionsRequest)) return;
    mChangedWindowRegions = regions;
    mOpenRequest = NoRequest;
    mAnswerEvent->DecrementTicks();
}

void RemoteSystemCapturingClient::OnWindowRegionContent(const ContentPtr& content) {
    hx::threading::DeferredReleases wakeLater;
    WriterLock hold(this);
    hx::threading::Lock event(mAnswerEvent.get());
    if (!takeAnswerLocked(ContentRequest)) return;
    // A buffer whose description was refused has no pixels to read.
    if (content && !content->HasBlock()) {
        HX_LOG(hx::LogError) << "remote capturing: dropped a region content without shared memory" << std::endl;
        return;
    }
    // An empty content is an answer too: it closes the request, and GetWindowRegionContent then
    // returns an empty pointer without waiting for the time-out.
    mRegionContent = content;
    mOpenRequest = NoRequest;
    mAnswerEvent->DecrementTicks();
}

// ---- blocking requests ------------------------------------------------------------

void RemoteSystemCapturingClient::StartRemoteRequest(RequestKind kind) {
    // Must run before the request is sent: takeAnswerLocked refuses an answer that arrives while
    // the tick count is still 0.
    WriterLock hold(this);
    hx::threading::Lock event(mAnswerEvent.get());
    mAnswerResult = hx::NoError;
    mOpenRequest = kind;
    mAnswerEvent->Reset();
    mAnswerEvent->IncrementTicks(1);
}

hx::ErrorID RemoteSystemCapturingClient::Wait4RemoteResult() {
    for (;;) {
        // Each pass waits the full time again, so the total can exceed the limit: woken for other
        // work after 3000 ms, the caller may wait up to 8000 ms.
        const hx::threading::EVENT result = hx::threading::WaitForObjectEx(mAnswerEvent, kAnswerTimeoutMs);
        if (result == kAnswerEventCode) break;
        if (result == hx::threading::EVENT_TIMEOUT || result == hx::threading::EVENT_FINISH) {
            // Given up: unless the answer came meanwhile, the request closes
            // and the answer that may still come is discarded.
            WriterLock hold(this);
            hx::threading::Lock event(mAnswerEvent.get());
            // A count of 0 here means the answer was taken between the end of the wait and the
            // locks. mAnswerResult is then still NoError from StartRemoteRequest, and the request
            // counts as answered.
            if (mAnswerEvent->GetTicks() != 0) {
                mAnswerResult = hx::sl_TimeOut;
                // Counted while mOpenRequest still names the kind; the next line clears it.
                ++mLateAnswers[mOpenRequest];
                mOpenRequest = NoRequest;
                mAnswerEvent->DecrementTicks();
            }
            break;
        }
        // Woken for the caller's own queued work: wait afresh, unless the
        // request has closed (nothing would wake the wait then).
        if (mAnswerEvent->GetTicks() == 0) break;
    }
    hx::threading::ReaderLock hold(this);
    return mAnswerResult;
}

bool RemoteSystemCapturingClient::GetChangedWindowRegion(hx::Region& out, unsigned window) const {
    // The method is const for its callers, but opening a request changes the request state.
    RemoteSystemCapturingClient* self = const_cast<RemoteSystemCapturingClient*>(this);
    // One element with the value window; braces would make a list of two ids, 1 and window.
    const WindowIds windows(1, window);
    {
        WriterLock hold(self);
        self->mChangedWindowRegions.clear();
    }
    self->StartRemoteRequest(ChangedRegionsRequest);
    self->RemoteInvoke(&RemoteSystemCapturingRMI::RequestChangedWindowRegions, windows);
    if (self->Wait4RemoteResult() != hx::NoError) return false;
    hx::threading::ReaderLock hold(this);
    // Exactly one entry, for the window asked about.
    if (mChangedWindowRegions.size() != 1 || mChangedWindowRegions.begin()->first != window) return false;
    out = mChangedWindowRegions.begin()->second;
    return true;
}

Ptr<hx::Bitmap> RemoteSystemCapturingClient::GetWindowRegionContent(const hx::Region& region, unsigned window,
                                                                    unsigned grabOptions, bool reset) {
    StartRemoteRequest(ContentRequest);
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestWindowRegionContent, region, window, grabOptions, reset);
    // After a time-out mRegionContent may still hold the answer to an earlier request, so the
    // result decides first.
    if (Wait4RemoteResult() != hx::NoError) return Ptr<hx::Bitmap>();
    hx::threading::ReaderLock hold(this);
    return Ptr<hx::Bitmap>(mRegionContent.get());
}

// ---- requests that only send ----------------------------------------------------------

void RemoteSystemCapturingClient::Init(hx::windows::TopLevelWindowInfoList*, Ptr<hx::threading::ThreadInfo>&) {}

void RemoteSystemCapturingClient::TriggerCapturing() {
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestTriggerCapturing);
}

void RemoteSystemCapturingClient::ResetChangedWindowRegion(const hx::Region& region, unsigned window) {
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestResetChangedWindowRegion, region, window);
}

void RemoteSystemCapturingClient::RegisterCapturingRegion(unsigned window, const hx::Region& region) {
    {
        // The inner block ends the write lock before the request is sent, and HasCapturingRegion
        // sees the region as soon as the lock is free.
        WriterLock hold(this);
        mCapturingRegions[window] = region;
    }
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestRegisterCapturingRegion, window, region);
}

void RemoteSystemCapturingClient::ResetCapturingRegion(unsigned window) {
    {
        WriterLock hold(this);
        mCapturingRegions.erase(window);
    }
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestResetCapturingRegion, window);
}

void RemoteSystemCapturingClient::ResetCapturingRegions() {
    {
        WriterLock hold(this);
        mCapturingRegions.clear();
    }
    RemoteInvoke(&RemoteSystemCapturingRMI::RequestResetCapturingRegions);
}

bool RemoteSystemCapturingClient::HasCapturingRegion(unsigned window) const {
    hx::threading::ReaderLock hold(this);
    return mCapturingRegions.count(window) != 0;
}

std::ostream& RemoteSystemCapturingClient::operator<<(std::ostream& os) const {
    hx::WriteLogLinePrefix(os, __FILE__, __LINE__);
    return os << "SystemCapturing::operator << not yet implemented!";
}

// Reads NoError while a request is still open, because StartRemoteRequest has already cleared the
// result.
hx::ErrorID RemoteSystemCapturingClient::GetAnswerResult() const {
    hx::threading::ReaderLock hold(this);
    return mAnswerResult;
}

}  // namespace service_layer
