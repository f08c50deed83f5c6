#pragma once
// The service-provider interface through which the facade drives every
// session service: attach and detach a peer connection for a direction,
// named properties, starting and stopping the sending and receiving sides,
// pausing, activating and deactivating. Stream services derive from
// al::StreamServiceProviderInterface, block services (files, clipboard)
// from al::BlockServiceProviderInterface, which adds the block operations
// and the four signals that carry their results to the facade.
//
// Activity state: 0 inactive (at construction), 1 active, 2 paused.
//
//   from        event                       to
//   inactive    Activate                    active
//   active      PauseService(true)          paused
//   paused      PauseService(false)         active
//   any         Deactivate                  inactive
//   any         Activate                    active (also from paused)
//
// PauseService answers zelto_ServiceIsInactive (56) when inactive,
// zelto_ServiceAlreadyPaused (54) for a second pause and
// zelto_ServiceAlreadyRunning (55) for resuming a running provider,
// changing nothing. The state gates nothing else. The facade keeps the two
// counters; the provider never reads them. No base operation locks, throws
// or logs.

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ServiceNodeInterface.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "unix/UserToken.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace sl {
class RPC_Server;
}

namespace al {

class BlockServiceProviderInterface;
class PeerConnection;
class StreamServiceProviderInterface;

class ServiceProviderInterface : public ServiceNodeInterface {
public:
    enum ActivityState : std::int32_t { Inactive = 0, Active = 1, Paused = 2 };

    // Keeps rpcServer (null in this system) for the objects the provider builds.
    explicit ServiceProviderInterface(sl::RPC_Server* rpcServer)
        : mActivityState(Inactive), mTransferCount(0), mReferenceCount(0), mRpcServer(rpcServer) {}
    ~ServiceProviderInterface() override {}

    // Attaches or detaches the provider's domains for a direction.
    virtual hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) = 0;
    virtual hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) = 0;
    // Named properties: zelto_UnknownProperty (49) for an unknown name,
    // zelto_NotImplemented (2) from a provider without properties.
    virtual hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) = 0;
    virtual hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const = 0;
    virtual hx::ErrorID SetPropertyAsInt(const std::string& name, int value) = 0;
    virtual hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const = 0;
    virtual hx::ErrorID StartSending() = 0;
    virtual hx::ErrorID StopSending() = 0;
    virtual hx::ErrorID StartReceiving() = 0;
    virtual hx::ErrorID StopReceiving() = 0;
    // Pauses (true) or resumes (false) by the table above.
    virtual hx::ErrorID PauseService(bool pause);
    virtual void Activate() { mActivityState = Active; }
    virtual void Deactivate() { mActivityState = Inactive; }
    // The provider as a block or a stream provider, or null.
    virtual BlockServiceProviderInterface* GetBlockBasedSpInterface() = 0;
    virtual StreamServiceProviderInterface* GetStreamBasedInterface() = 0;
    virtual bool IsPaused() { return mActivityState == Paused; }
    virtual bool IsInactive() { return mActivityState == Inactive; }

    std::int32_t mActivityState;
    // Transfers that use the provider, and uses the service factory handed out.
    std::int32_t mTransferCount;
    std::int32_t mReferenceCount;
    sl::RPC_Server* mRpcServer;
};

class StreamServiceProviderInterface : public ServiceProviderInterface {
public:
    explicit StreamServiceProviderInterface(sl::RPC_Server* rpcServer) : ServiceProviderInterface(rpcServer) {}
    BlockServiceProviderInterface* GetBlockBasedSpInterface() override { return nullptr; }
    StreamServiceProviderInterface* GetStreamBasedInterface() override { return this; }
};

class BlockServiceProviderInterface : public ServiceProviderInterface {
public:
    typedef hx::smart_ptr::Ptr<hx::UserToken> UserTokenPtr;

    explicit BlockServiceProviderInterface(sl::RPC_Server* rpcServer) : ServiceProviderInterface(rpcServer) {}

    BlockServiceProviderInterface* GetBlockBasedSpInterface() override { return this; }
    StreamServiceProviderInterface* GetStreamBasedInterface() override { return nullptr; }

    virtual void InitEvents() = 0;
    // Mount kinds a provider does not offer answer zelto_WrongServiceType
    // (59) and leave block as it was.
    virtual hx::ErrorID MountFileBlock(const std::string& path, const std::string& name, const zelto::Handle& parent,
                                       zelto::Handle& block, UserTokenPtr token);
    virtual hx::ErrorID MountDirectoryBlock(const std::string& path, const std::string& name,
                                            const zelto::Handle& parent, zelto::Handle& block, UserTokenPtr token);
    virtual hx::ErrorID MountClipboardBlock(zelto::Handle& block);
    virtual hx::ErrorID UnmountBlock(zelto::Handle block) = 0;
    virtual hx::ErrorID StartBlockDownload(const std::string& path, zelto::Handle block, UserTokenPtr token) = 0;
    virtual hx::ErrorID CancelBlockDownload(zelto::Handle block) = 0;
    virtual hx::ErrorID ApplyDownloadedBlock(zelto::Handle block) = 0;
    virtual hx::ErrorID GetAvailableBlocks(std::vector<zelto::Handle>& blocks) = 0;
    virtual hx::ErrorID GetBlockInfo(zelto::Handle block, zelto::BlockInformation& information) = 0;

    // (handle, event, result).
    hx::delegate::signal3<zelto::Handle, zelto::EventId, hx::ErrorID> mSingleHandleEvent;
    // (first, second, third handle, event, result, wait until handled).
    hx::delegate::signal6<zelto::Handle, zelto::Handle, zelto::Handle, zelto::EventId, hx::ErrorID, bool>
        mDoubleHandleEvent;
    hx::delegate::signal6<zelto::Handle, zelto::Handle, const zelto::MemoryBlock&, zelto::EventId, hx::ErrorID, bool>
        mMemoryBlockEvent;
    hx::delegate::signal6<zelto::Handle, zelto::Handle, const std::vector<zelto::Handle>&, zelto::EventId, hx::ErrorID,
                          bool>
        mHandleListEvent;
    // The transfer the provider serves; (-1, -1) when none.
    zelto::Handle mTransferHandle;
};

}  // namespace al
