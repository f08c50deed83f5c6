#pragma once
// The capture engine of the sharing process when the real engine runs in
// another process: every operation becomes a request of the remote
// capturing interface to the server registered at the peer under this
// client's name. The two operations that return data block the caller
// until the answer arrives or a wait of 5000 ms passes without any wake-up;
// the others only send. At most one blocking request is open at a time: the
// answer event's tick count is 1 while it is.
//
// A late answer never satisfies a later request: the client remembers the
// kind of its open request, and after each time-out it discards the next
// answer of the timed-out kind (the server answers in order).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "ErrorID.h"
#include "applicationsharing/RemoteSystemCapturingRMI.h"
#include "applicationsharing/SystemCapturing.h"
#include "threading/Events.h"

namespace service_layer {

class RemoteSystemCapturingClient : public RemoteSystemCapturingRMI, public SystemCapturing {
    SL_REFLECTED_CLASS()

    // The longest quiet wait for an answer.
    static constexpr unsigned kAnswerTimeoutMs = 5000;
    // The code of the answer event.
    static constexpr hx::threading::EVENT kAnswerEventCode = static_cast<hx::threading::EVENT>(7);

    // Named at once from the name generator, so that the peer's server can
    // be created under the name; assigned to no RPC server.
    RemoteSystemCapturingClient();
    // Named name and assigned to server.
    RemoteSystemCapturingClient(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name);
    ~RemoteSystemCapturingClient() override;

    // ---- the answers (on the thread that delivers incoming calls) ----
    void OnChangedWindowRegions(const ChangedRegions& regions) override;
    void OnWindowRegionContent(const ContentPtr& content) override;

    // ---- the capture engine ----
    // Does nothing: the server's engine is initialised at the peer.
    void Init(hx::windows::TopLevelWindowInfoList* windows,
              hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void TriggerCapturing() override;
    // True with out set when the answer holds exactly one entry, for window.
    bool GetChangedWindowRegion(hx::Region& out, unsigned window) const override;
    // The answer's buffer (its bitmap part); empty on time-out.
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned window,
                                                          unsigned grabOptions, bool reset) override;
    void ResetChangedWindowRegion(const hx::Region& region, unsigned window) override;
    // Mirrors the region locally (replacing an earlier one), then sends it.
    void RegisterCapturingRegion(unsigned window, const hx::Region& region) override;
    void ResetCapturingRegion(unsigned window) override;
    void ResetCapturingRegions() override;
    // Whether the id was registered through this client; nothing is sent.
    bool HasCapturingRegion(unsigned window) const override;
    // The debug-screen and monitor questions keep the interface's answers.
    std::ostream& operator<<(std::ostream& os) const override;

    // The result of the last blocking request: NoError or sl_TimeOut.
    hx::ErrorID GetAnswerResult() const;

protected:
    // What the open request asks for.
    enum RequestKind { NoRequest = 0, ChangedRegionsRequest = 1, ContentRequest = 2 };

    // Opens a blocking request of kind: clears the result and the event's
    // signal, then raises its tick count to 1.
    void StartRemoteRequest(RequestKind kind);
    // Waits until the answer arrives or a wait of kAnswerTimeoutMs passes
    // without wake-up; returns the request's result.
    hx::ErrorID Wait4RemoteResult();

    std::map<unsigned int, hx::Region> mCapturingRegions;
    std::map<unsigned int, hx::Region> mChangedWindowRegions;
    ContentPtr mRegionContent;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mAnswerEvent;
    hx::ErrorID mAnswerResult = hx::NoError;

private:
    // Takes an answer of kind when a request of that kind is open; the
    // object's write lock and the event's lock are held.
    bool takeAnswerLocked(RequestKind kind);

    RequestKind mOpenRequest = NoRequest;
    // Per kind, the late answers still to be discarded.
    unsigned mLateAnswers[3] = {0, 0, 0};
};

}  // namespace service_layer
