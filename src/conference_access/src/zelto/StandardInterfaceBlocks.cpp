// The facade's block connections and the file, clipboard and XML services
// that run over the transfer table: opening and closing a block connection
// to a service point, mounting files, directories and the clipboard on it,
// listing and describing the blocks on offer, downloading a block into a
// local file, applying a downloaded clipboard snapshot, withdrawing a
// block, and sending an XML string on an XML transfer.
//
// A block connection is an entry of the transfer table under a handle of
// kind 6 whose provider is attached to the server connection for sending
// and receiving at once. As with stream transfers, conference commands go
// out and providers are called with the facade lock released (the
// providers take their domains' locks, and the delivering thread holds the
// channel's domain lock while it takes the facade lock); an operation on a
// connection holds a use of its provider meanwhile, so a cancel on another
// thread cannot release it under the call.

#include "FullLog.h"
#include "PeerConnection.h"
#include "ServiceProviderForXmlTransfer.h"
#include "ServiceProviderInterface.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

// The kind of a service-point handle: the top byte of its first word.
constexpr std::uint32_t kServicePointKind = 0x04;

// The block services' types; 0 asks for no particular type.
constexpr ServiceTypeId kAnyServiceType = 0;
constexpr ServiceTypeId kClipboardService = 5;
constexpr ServiceTypeId kFileService = 7;
constexpr ServiceTypeId kXmlHighPriority = 9;
constexpr ServiceTypeId kXmlLowPriority = 10;

// The events these operations raise.
constexpr EventId kBlockInformationEvent = 65;
constexpr EventId kAvailableBlocksEvent = 68;

}  // namespace

template <class Operation>
int ZeltoFacade::WithBlockInterface(Handle connection, ServiceTypeId type, const Operation& operation) {
    return WithBoundProvider(connection, [&](al::ServiceProviderInterface& provider,
                                             const TransferConnectionDescriptor& record) {
        al::BlockServiceProviderInterface* blocks = provider.GetBlockBasedSpInterface();
        if (!blocks || (type != kAnyServiceType && record.mServiceType != type))
            return static_cast<int>(hx::zelto_InvalidHandle);
        return static_cast<int>(operation(*blocks));
    });
}

// ---- opening and closing ----

int ZeltoFacade::BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) {
    if ((servicePoint.first >> 24) != kServicePointKind) return hx::zelto_InvalidHandle;
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        connection = mHandleManager.NewBlockConnectionHandle();
        const int selected = DescribeNewTransfer(servicePoint, connection, false, record);
        if (selected != hx::zelto_Success) return selected;
    }
    al::ServiceProviderInterface& provider = *record.mProvider;
    al::PeerConnection* peer = mPeerConnection.get();
    // Receiving first: the partners' offers may follow the server's
    // announcement of the connection at once.
    if (peer) provider.AddPeerConnection(*peer, al::ServiceNodeInterface::RECEIVE);
    DoStartTransferConnection(servicePoint, connection, true);
    if (peer) provider.AddPeerConnection(*peer, al::ServiceNodeInterface::SEND);
    StepProvider(provider, &al::ServiceProviderInterface::StartSending);
    hx::threading::Lock guard(mFacadeLock);
    mTransfers[connection] = record;
    return hx::zelto_Success;
}

int ZeltoFacade::BlockServices_CancelConnectionToServicePoint(Handle connection) {
    TransferConnectionDescriptor record;
    bool inUse = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(connection);
        if (it == mTransfers.end() || !it->second.mProvider) return hx::zelto_InvalidHandle;
        record = it->second;
        // Out of the table before anything is stopped: a second cancel
        // finds nothing and sends nothing.
        mTransfers.erase(it);
        // A provider another block connection still uses stays attached.
        inUse = UseOf(record.mProvider).any();
    }
    al::ServiceProviderInterface* provider = record.mProvider;
    al::PeerConnection* peer = inUse ? nullptr : mPeerConnection.get();
    if (peer) provider->RemovePeerConnection(*peer, al::ServiceNodeInterface::SEND);
    if (!inUse) StepProvider(*provider, &al::ServiceProviderInterface::StopSending);
    DoCancelTransferConnection(connection);
    if (peer) provider->RemovePeerConnection(*peer, al::ServiceNodeInterface::RECEIVE);
    if (!inUse) StepProvider(*provider, &al::ServiceProviderInterface::StopReceiving);
    bool released = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        al::BlockServiceProviderInterface* blocks = provider->GetBlockBasedSpInterface();
        // Another connection may have taken the provider over since.
        if (blocks && blocks->mTransferHandle == connection) blocks->mTransferHandle = Handle();
        // The counts the start raised go back, so that a provider made for
        // the connection (an XML provider, the one desktop provider) is
        // given back too; the long-lived block providers ignore them.
        --provider->mTransferCount;
        released = --provider->mReferenceCount == 0;
    }
    if (released) ProviderReleased(provider, record.mServiceType);
    return hx::zelto_Success;
}

// ---- offering and withdrawing blocks ----

int ZeltoFacade::FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent,
                                             Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) {
    if (path.empty()) return hx::zelto_InvalidHandle;
    return WithBlockInterface(connection, kFileService, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.MountFileBlock(path, std::string(), parent, block, token);
    });
}

int ZeltoFacade::FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent, Handle& block,
                                                  hx::smart_ptr::Ptr<hx::UserToken> token) {
    if (path.empty()) return hx::zelto_InvalidHandle;
    return WithBlockInterface(connection, kFileService, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.MountDirectoryBlock(path, std::string(), parent, block, token);
    });
}

int ZeltoFacade::ClipboardService_MountLocalClipboard(Handle connection, Handle, Handle& block) {
    return WithBlockInterface(connection, kClipboardService, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.MountClipboardBlock(block);
    });
}

int ZeltoFacade::BlockServices_UnmountBlock(Handle connection, Handle block) {
    return WithBlockInterface(connection, kAnyServiceType, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.UnmountBlock(block);
    });
}

// ---- what is on offer ----

int ZeltoFacade::BlockServices_QueryBlockInfo(Handle connection, Handle block) {
    BlockInformation information;
    bool asked = false;
    const int result = WithBlockInterface(connection, kAnyServiceType, [&](al::BlockServiceProviderInterface& blocks) {
        asked = true;
        return blocks.GetBlockInfo(block, information);
    });
    // The record as the provider left it, with the provider's answer; the
    // registry sends nothing without a handler.
    if (asked)
        Registry().DeliverBlockInformation(block, information, kBlockInformationEvent,
                                           static_cast<hx::ErrorID>(result));
    return result;
}

int ZeltoFacade::BlockServices_QueryBlockData(Handle connection, Handle block) {
    if (block.IsNone()) {
        HandleList available;
        bool asked = false;
        const int result =
            WithBlockInterface(connection, kAnyServiceType, [&](al::BlockServiceProviderInterface& blocks) {
                asked = true;
                return blocks.GetAvailableBlocks(available);
            });
        if (asked)
            Registry().FindAndExecuteHandleListCallback(Handle(), block, available, kAvailableBlocksEvent,
                                                        static_cast<hx::ErrorID>(result), false);
        return result;
    }
    // A block of its own starts its download into the provider, with no
    // target: a clipboard snapshot is fetched for applying (its end is
    // event 67), while a file, which needs a target folder, is refused by
    // the file provider and nothing is downloaded. The answer is
    // zelto_InvalidHandle either way.
    WithBlockInterface(connection, kAnyServiceType, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.StartBlockDownload(std::string(), block, al::BlockServiceProviderInterface::UserTokenPtr());
    });
    return hx::zelto_InvalidHandle;
}

// ---- downloading and applying ----

int ZeltoFacade::FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string path,
                                                       hx::smart_ptr::Ptr<hx::UserToken> token) {
    return WithBlockInterface(connection, kFileService, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.StartBlockDownload(path, block, token);
    });
}

int ZeltoFacade::ClipboardService_ApplyClipboardData(Handle connection, Handle block) {
    return WithBlockInterface(connection, kClipboardService, [&](al::BlockServiceProviderInterface& blocks) {
        return blocks.ApplyDownloadedBlock(block);
    });
}

// ---- XML strings ----

int ZeltoFacade::XmlBasedServices_SendXmlString(Handle transfer, const std::string& xml) {
    return WithBoundProvider(transfer, [&](al::ServiceProviderInterface& provider,
                                           const TransferConnectionDescriptor& record) {
        al::ServiceProviderForXmlTransfer* channel =
            record.mServiceType == kXmlHighPriority || record.mServiceType == kXmlLowPriority
                ? dynamic_cast<al::ServiceProviderForXmlTransfer*>(&provider)
                : nullptr;
        if (!channel) return static_cast<int>(hx::zelto_InvalidHandle);
        // The client sends only while its channel is bound; that is not
        // the caller's concern. A string too long for the transport is.
        if (channel->SendXmlString(xml) != hx::NoError) return static_cast<int>(hx::zelto_InvalidParameter);
        return static_cast<int>(hx::zelto_Success);
    });
}

}  // namespace zelto
