// The facade's service points and stream transfers: creating, closing and
// querying service points, the service catalogue and the providers'
// properties, and requesting, starting, refusing, cancelling, pausing and
// applying transfers through the transfer table.
//
// Binding a transfer's provider: the sending side is activated, attached
// for sending and started; the receiving side is only attached (applying
// the transfer activates and starts it). Conference commands go out with
// the facade lock released, and providers are attached, started and
// stopped outside it too (their domain locks come after the channel's, and
// the delivering thread holds the channel's while it takes the facade
// lock), so every operation looks its entry up again after sending.

#include "FullLog.h"
#include "PeerConnection.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "ServiceProviderInterface.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

// The kind of a service-point handle: the top byte of its first word.
constexpr std::uint32_t kServicePointKind = 0x04;
constexpr ServiceTypeId kRemoteControl = 3;

bool IsServicePoint(const Handle& handle) { return (handle.first >> 24) == kServicePointKind; }

}  // namespace

// ---- binding ----

hx::ErrorID ZeltoFacade::BindTransfer(const TransferConnectionDescriptor& record) {
    al::ServiceProviderInterface* provider = record.mProvider;
    al::PeerConnection* connection = mPeerConnection.get();
    if (!provider || !connection) return hx::zelto_InvalidHandle;
    if (!record.mSending) {
        // A new receiving remote-control transfer lets nobody steer until
        // the server names a sender on its point.
        if (record.mServiceType == kRemoteControl) ChangeGrant(Handle());
        return provider->AddPeerConnection(*connection, al::ServiceNodeInterface::RECEIVE);
    }
    provider->Activate();
    const hx::ErrorID added = provider->AddPeerConnection(*connection, al::ServiceNodeInterface::SEND);
    const hx::ErrorID started = StepProvider(*provider, &al::ServiceProviderInterface::StartSending);
    // Showing the desktop has started its capture: the windows it found are
    // announced, for the application to show.
    if (started == hx::NoError && mWindowManager &&
        provider == static_cast<al::ServiceProviderInterface*>(mServiceFactory.DesktopTransferProvider()))
        mShareableWindows.AnnounceCaptureWindows(*mWindowManager);
    return added != hx::NoError ? added : started;
}

void ZeltoFacade::SendingStopped(al::ServiceProviderInterface* provider) {
    if (mWindowManager && !mWindowManager->IsGrabbing() &&
        provider == static_cast<al::ServiceProviderInterface*>(mServiceFactory.DesktopTransferProvider()))
        mShareableWindows.WithdrawCaptureWindows();
}

void ZeltoFacade::ProviderReleased(al::ServiceProviderInterface* provider, ServiceTypeId type) {
    std::unique_ptr<al::ServiceProviderInterface> ended;
    {
        hx::threading::Lock guard(mFacadeLock);
        ended = mServiceFactory.ReleaseProvider(provider, type);
    }
    // Ended after the facade lock: an XML provider's end takes its domain's
    // lock, a domain sends under its lock and so takes the stack's write
    // lock after it, and the stack reports its properties to the facade
    // (OnStackStringProperty) under its own locks.
    ended.reset();
}

void ZeltoFacade::GrantRemoteControl(const Handle& controller) {
    mServiceFactory.RemoteControlProvider().GrantControl(controller);
}

// ---- service points ----

int ZeltoFacade::ServicePointManagement_CreateServicePoint(Handle room, const std::string& name, ServiceTypeId type,
                                                           Handle& servicePoint) {
    servicePoint = mHandleManager.NewServicePointHandle(type);
    DoCreateServicePoint(room, name, type, servicePoint);
    return hx::zelto_Success;
}

int ZeltoFacade::ServicePointManagement_CloseServicePoint(Handle servicePoint) {
    DoCloseServicePoint(servicePoint);
    return hx::zelto_Success;
}

int ZeltoFacade::ServicePointManagement_QueryServicePointInformation(Handle servicePoint) {
    DoQueryServicePointInformation(servicePoint);
    return hx::zelto_Success;
}

// ---- the service catalogue and the providers' properties ----

int ZeltoFacade::Services_GetServices(std::vector<ServiceTypeId>& types) {
    return mServiceFactory.Services_GetServices(types);
}

int ZeltoFacade::Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) {
    return mServiceFactory.Services_GetServiceInformation(type, information);
}

int ZeltoFacade::Services_SetServicePropertyAsString(Handle service, const std::string& name,
                                                     const std::string& value) {
    return WithBoundProvider(service, [&](al::ServiceProviderInterface& provider, const TransferConnectionDescriptor&) {
        return static_cast<int>(provider.SetPropertyAsString(name, value));
    });
}

int ZeltoFacade::Services_SetServicePropertyAsInt(Handle service, const std::string& name, int value) {
    return WithBoundProvider(service, [&](al::ServiceProviderInterface& provider, const TransferConnectionDescriptor&) {
        return static_cast<int>(provider.SetPropertyAsInt(name, value));
    });
}

int ZeltoFacade::Services_GetServicePropertyAsString(Handle service, const std::string& name, std::string& value) {
    return WithBoundProvider(service, [&](al::ServiceProviderInterface& provider, const TransferConnectionDescriptor&) {
        return static_cast<int>(provider.GetPropertyAsString(name, value));
    });
}

int ZeltoFacade::Services_GetServicePropertyAsInt(Handle service, const std::string& name, int& value) {
    return WithBoundProvider(service, [&](al::ServiceProviderInterface& provider, const TransferConnectionDescriptor&) {
        return static_cast<int>(provider.GetPropertyAsInt(name, value));
    });
}

// ---- requests: a handle and a command, no entry ----

int ZeltoFacade::StreamServices_RequestTransferToServicePoint(Handle servicePoint, Handle user, Handle& transfer) {
    transfer = mHandleManager.NewTransferHandle();
    DoRequestTransferToServicePoint(servicePoint, user, transfer);
    return hx::zelto_Success;
}

int ZeltoFacade::StreamServices_RequestTransferFromServicePoint(Handle servicePoint, Handle user, Handle& transfer) {
    transfer = mHandleManager.NewTransferHandle();
    DoRequestTransferFromServicePoint(servicePoint, user, transfer);
    return hx::zelto_Success;
}

int ZeltoFacade::StreamServices_RequestCancelTransfer(Handle transfer, Handle user) {
    DoRequestCancelTransfer(transfer, user);
    return hx::zelto_Success;
}

// ---- starting ----

int ZeltoFacade::DescribeNewTransfer(Handle servicePoint, Handle transfer, bool sending,
                                     TransferConnectionDescriptor& record) {
    record.mServicePoint = servicePoint;
    record.mServiceType = ServiceTypeOf(servicePoint);
    record.mTransfer = transfer;
    record.mSending = sending;
    return mServiceFactory.SelectAndCreateServiceProvider(record);
}

int ZeltoFacade::StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) {
    if (!IsServicePoint(servicePoint)) return hx::zelto_InvalidHandle;
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        transfer = mHandleManager.NewTransferHandle();
        const int selected = DescribeNewTransfer(servicePoint, transfer, true, record);
        if (selected != hx::zelto_Success) return selected;
    }
    // The server hears of the transfer before the provider sends its first
    // packet (a snapshot) on the service's channels.
    DoStartTransferConnection(servicePoint, transfer, true);
    const hx::ErrorID bound = BindTransfer(record);
    hx::threading::Lock guard(mFacadeLock);
    mTransfers[transfer] = record;
    return bound;
}

int ZeltoFacade::StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) {
    if (!IsServicePoint(servicePoint)) return hx::zelto_InvalidHandle;
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        transfer = mHandleManager.NewTransferHandle();
        const int selected = DescribeNewTransfer(servicePoint, transfer, false, record);
        if (selected != hx::zelto_Success) return selected;
        mTransfers[transfer] = record;
    }
    const hx::ErrorID bound = BindTransfer(record);
    // A failed attachment keeps the entry (it is cancelled like any other)
    // but tells the server nothing.
    if (bound != hx::NoError) return bound;
    DoStartTransferConnection(servicePoint, transfer, false);
    return hx::zelto_Success;
}

int ZeltoFacade::StreamServices_StartTransfer(Handle transfer) {
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end()) return hx::zelto_InvalidHandle;
        if (it->second.mProvider) {
            // Started already: a second start would count the provider twice.
            return hx::zelto_InvalidHandle;
        }
        const int selected = mServiceFactory.SelectAndCreateServiceProvider(it->second);
        if (selected != hx::zelto_Success) return selected;
        record = it->second;
    }
    if (!record.mSending) {
        const hx::ErrorID bound = BindTransfer(record);
        // The server hears of the start even when the attachment failed.
        DoStartTransferConnection(record.mServicePoint, transfer, false);
        return bound;
    }
    DoStartTransferConnection(record.mServicePoint, transfer, true);
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end() || it->second.mProvider != record.mProvider) return hx::zelto_Success;
    }
    return BindTransfer(record);
}

int ZeltoFacade::StreamServices_NotStartTransfer(Handle transfer) {
    {
        hx::threading::Lock guard(mFacadeLock);
        if (mTransfers.find(transfer) == mTransfers.end()) return hx::zelto_InvalidHandle;
    }
    DoNotStartTransfer(transfer);
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end()) return hx::zelto_Success;
        record = it->second;
        mTransfers.erase(it);
    }
    // An entry accepted meanwhile gives its provider back.
    if (record.mProvider) UnbindTransfer(record);
    return hx::zelto_Success;
}

// ---- ending ----

int ZeltoFacade::StreamServices_CancelTransfer(Handle transfer) {
    const auto stopsFirst = [](const TransferConnectionDescriptor& r) {
        return r.mSending || r.mServiceType == kRemoteControl;
    };
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end() || !it->second.mProvider || !it->second.mProvider->GetStreamBasedInterface())
            return hx::zelto_InvalidHandle;
        record = it->second;
        // The sending side leaves the table now: it is stopped before the
        // server hears of the cancel, and nothing else may stop it twice.
        // So does being steered: a withdrawn grant ends here, whatever the
        // server or the controller still send.
        if (stopsFirst(record)) mTransfers.erase(it);
    }
    if (stopsFirst(record)) {
        const hx::ErrorID unbound = UnbindTransfer(record);
        DoCancelTransferConnection(transfer);
        return unbound;
    }
    DoCancelTransferConnection(transfer);
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        // Ended meanwhile (event 24 or the connection's close): nothing to unbind.
        if (it == mTransfers.end() || it->second.mProvider != record.mProvider) return hx::zelto_InvalidHandle;
        mTransfers.erase(it);
    }
    return UnbindTransfer(record);
}

int ZeltoFacade::StreamServices_NotCancelTransfer(Handle transfer) {
    {
        hx::threading::Lock guard(mFacadeLock);
        if (mTransfers.find(transfer) == mTransfers.end()) return hx::zelto_InvalidHandle;
    }
    DoNotCancelTransfer(transfer);
    return hx::zelto_Success;
}

// ---- applying and pausing ----

int ZeltoFacade::StreamServices_ApplyDataTransfer(Handle transfer) {
    return WithBoundProvider(transfer, [this](al::ServiceProviderInterface& provider,
                                              const TransferConnectionDescriptor& record) {
        if (record.mSending) return static_cast<int>(hx::zelto_InvalidHandle);
        provider.Activate();
        return static_cast<int>(StepProvider(provider, &al::ServiceProviderInterface::StartReceiving));
    });
}

int ZeltoFacade::StreamServices_EnableTransfer(Handle transfer, bool enable) {
    return WithBoundProvider(transfer, [enable](al::ServiceProviderInterface& provider,
                                                const TransferConnectionDescriptor&) {
        // The provider's refusals (inactive, already paused, already
        // running) are not the caller's concern.
        provider.PauseService(!enable);
        return static_cast<int>(hx::zelto_Success);
    });
}

}  // namespace zelto
