#pragma once
// The capturing-process end of remote system capturing: owns a real capture
// engine and a thread of its own, runs every request of the client on that
// thread in arrival order, and answers with the changed region per window
// or with the shared content buffer. It is registered at the peer under the
// client's name by the reflected static "Create" and keeps itself alive
// (mSelfReference) until "Destroy" or until its last subscriber's channels
// shut down.
//
// Only the bound local same-user peer (RemoteCapturingPeer) may create the
// server, subscribe, send requests or destroy it, and only the channel that
// created it may destroy it; calls from anywhere else are logged and dropped.
//
// Destruction finishes the thread (queued requests still run against the
// engine, or are dropped) before the engine and the list are released.

#include <cstdint>
#include <string>

#include "applicationsharing/RemoteSystemCapturingRMI.h"
#include "threading/ThreadObj.h"

namespace hx {
namespace windows {
class TopLevelWindowInfoList;
}
}  // namespace hx

namespace service_layer {

class SingleTopLevelWindowList;
class SystemCapturing;

class RemoteSystemCapturingServer : public RemoteSystemCapturingRMI, public hx::threading::ThreadObj {
    SL_REFLECTED_CLASS()

    // How long destruction waits for the thread.
    static constexpr long kFinishTimeoutMs = 500;
    // What a new content buffer adds to each side of the picture.
    static constexpr int kBufferMargin = 64;

    // Unnamed, assigned to no RPC server, thread not started (the factory's).
    RemoteSystemCapturingServer();
    // Named name, assigned to server, thread started.
    RemoteSystemCapturingServer(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name);
    ~RemoteSystemCapturingServer() override;

    // Reflected static: the server registered under name in the current RPC
    // server, else a new one that holds itself. None without a current RPC
    // server or for a caller other than the bound peer.
    static RemoteSystemCapturingRMI* Create(const std::string& name);
    // Reflected: lets go of the server's hold on itself.
    virtual void Destroy();

    using IExternizable::OnEventSubscribedByPeer;
    using IExternizable::OnShutDownChannels;
    // The first accepted subscription builds the window list and the engine.
    void OnEventSubscribedByPeer(const hx::StatBitArray& mask) override;
    // With no subscriber left the server lets go of itself.
    void OnShutDownChannels(std::int32_t channel, hx::ErrorID error) override;

    // The requests: queued to the server's thread, run there on the engine.
    void RequestChangedWindowRegions(const WindowIds& windows) override;
    void RequestWindowRegionContent(const hx::Region& region, unsigned int window, unsigned int grabOptions,
                                    bool reset) override;
    void RequestTriggerCapturing() override;
    void RequestResetChangedWindowRegion(const hx::Region& region, unsigned int window) override;
    void RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region) override;
    void RequestResetCapturingRegion(unsigned int id) override;
    void RequestResetCapturingRegions() override;

    // Does nothing.
    virtual void Init(hx::windows::TopLevelWindowInfoList* windows,
                      hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread);
    // Runs queued requests until a finish is requested.
    int OnBeginThread() override;

protected:
    // Named and assigned; the thread starts only with startThread. A derived
    // class starts it itself once it is constructed (the thread calls
    // virtual members) and finishes it first in its destructor.
    RemoteSystemCapturingServer(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name,
                                bool startThread);

    // Send the answers to the requester.
    virtual void AnswerChangedWindowRegions(const ChangedRegions& regions);
    virtual void AnswerWindowRegionContent(const ContentPtr& content);

    SystemCapturing* mCapturingEngine = nullptr;
    ContentPtr mRegionContent;
    SingleTopLevelWindowList* mSingleWindowList = nullptr;
    hx::smart_ptr::Ptr<RemoteSystemCapturingServer> mSelfReference;
    // The channel whose call created the server (kNoChannel: this process).
    std::int32_t mCreatorChannel = kNoChannel;

private:
    // True on the server's thread; otherwise queues call there (when the
    // caller is accepted) and returns false.
    template <class... A, class... Args>
    bool onServerThread(const char* request, void (*call)(RemoteSystemCapturingServer*, A...), const Args&... args);
    // Lets go of mSelfReference (the server may go with it).
    void releaseSelf();

    // The RPC server under whose directory entry the server is found.
    const sl::RPC_Server* mDirectoryKey = nullptr;
};

}  // namespace service_layer
