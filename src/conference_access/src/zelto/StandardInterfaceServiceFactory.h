#pragma once
// zelto::StandardInterfaceServiceFactory: the owner of the facade's service
// providers, one per session service type. It makes the long-lived ones
// with the facade (the file-transfer provider as a member, the clipboard
// provider on the process-wide message loop's thread), hands out the
// provider for a transfer of a given type, makes one XML-transfer provider
// per transfer, and answers which service types exist:
//
//   type  name                                     stream  block  limit  provider
//   1     "DesktopTransferService"                 yes     no     1      the desktop-transfer provider
//   2     "MouseTransferService"                   yes     no     1      none (23, obsolete)
//   3     "RemoteControlService"                   yes     no     1      the remote-control provider
//   4     "PointerMouseService"                    yes     no     -1     the overlay-pointer provider
//   5     "ClipboardTransferService"               no      yes    -1     the clipboard provider
//   7     "ShareBasedFileTransferService"          no      yes    -1     the file-transfer provider
//   8     -                                        -       -      -      none (8, not supported)
//   9     "XmlTransferService with high priority"  yes     no     -1     a new XML provider, priority 2
//   10    "XmlTransferService with low priority"   yes     no     -1     a new XML provider, priority 1
//   other -                                        -       -      -      none (10, unknown)
//
// The desktop-transfer provider serves one transfer at a time; its picture
// signals reach the facade's desktop-part slots, connected once.
//
// The factory has no thread and no lock of its own: selection and release
// run under the facade lock. Providers live as long as the factory, except
// the XML-transfer ones, which live until their last transfer is released.

#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ServiceProviderForFileTransfer.h"
#include "ServiceProviderForRemoteControl.h"
#include "ServiceProviderForRemoteOverlayPeer.h"
#include "delegate/SignalObserver.h"
#include "conference_types/ConferenceTypes.h"
#include "zelto/TransferConnectionDescriptor.h"
#include "handles/ZeltoHandleManager.h"

namespace sl {
class RPC_Server;
}

namespace hx {
namespace configuration {
class PropertyStoreInterface;
}
}  // namespace hx

namespace al {
class ServiceProviderForClipboard;
class ServiceProviderForDesktopTransfer;
class ServiceProviderInterface;
}  // namespace al

namespace zelto {

class EventHandlerRegistry;
class FlatInterfaceFacade;
class VirtualMouseManager;

// What the factory tells about a service type.
struct ServiceInformation {
    std::string mName;
    ServiceTypeId mServiceType = 0;
    bool mStreamBased = false;
    bool mBlockBased = false;
    // -1 for no limit.
    int mTransferLimit = -1;
    // Always -1.
    int mReserved = -1;
};

template <class Policy, class Facade>
class StandardInterfaceServiceFactory;

struct ZeltoReducedSizeForGuestNoVoip;
template <class Policy>
class StandardInterface;

template <>
class StandardInterfaceServiceFactory<ZeltoReducedSizeForGuestNoVoip, StandardInterface<ZeltoReducedSizeForGuestNoVoip>>
    : public hx::delegate::comfort::CallBack {
public:
    // The longest the construction waits for the message loop to make the
    // clipboard provider.
    static constexpr long kClipboardWaitMs = 30000;

    // Makes the long-lived providers. registry receives the events of the
    // block providers (the file-transfer provider's at once, the
    // clipboard's through ConnectClipboardEvents); the clipboard provider
    // is made on the message loop's thread, at once when this is that
    // thread, else waited for at most kClipboardWaitMs.
    StandardInterfaceServiceFactory(StandardInterface<ZeltoReducedSizeForGuestNoVoip>* facade, sl::RPC_Server* server,
                                    void* desktopSwitching,
                                    hx::ZeltoHandleManager& handles,
                                    hx::configuration::PropertyStoreInterface& serviceProperties,
                                    VirtualMouseManager& mice, EventHandlerRegistry& registry);
    // Deletes the providers on the calling thread.
    virtual ~StandardInterfaceServiceFactory();

    // Selects (or makes) the provider for descriptor's service type and
    // stores it in descriptor: 0, or the type's error with descriptor and
    // every counter unchanged (16 while a desktop transfer is in use, 8, 23,
    // 10). Facade lock held.
    int SelectAndCreateServiceProvider(TransferConnectionDescriptor& descriptor);
    // The last use of provider (of type) ended: a desktop-transfer use is
    // given back; an XML-transfer provider is handed back for the caller to
    // delete once the facade lock is left (its end takes its domain's lock).
    // Facade lock held.
    std::unique_ptr<al::ServiceProviderInterface> ReleaseProvider(al::ServiceProviderInterface* provider,
                                                                  ServiceTypeId type);

    // Appends 1, 3, 4, 7, 5, 9, 10 to types; 0.
    virtual int Services_GetServices(std::vector<ServiceTypeId>& types) const;
    // Fills information by the table above and answers 0, 23 for type 2
    // (filled too), or 10 leaving information as it was.
    virtual int Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) const;

    // The clipboard provider, null when the message loop did not make it in time.
    al::ServiceProviderForClipboard* ClipboardProvider() const;
    al::ServiceProviderForFileTransfer& FileTransferProvider() { return mFileTransfer; }
    al::ServiceProviderForRemoteControl& RemoteControlProvider() { return mRemoteControl; }
    al::ServiceProviderForRemoteOverlayPeer& OverlayPeerProvider() { return mOverlayPeer; }
    al::ServiceProviderForDesktopTransfer* DesktopTransferProvider() const { return mDesktopTransfer; }
    // Desktop transfers currently using the desktop-transfer provider.
    int DesktopTransferCount() const { return mDesktopTransferCount; }

private:
    struct ClipboardBirth;

    hx::ZeltoHandleManager& mHandles;
    al::ServiceProviderForRemoteControl mRemoteControl;
    al::ServiceProviderForRemoteOverlayPeer mOverlayPeer;
    al::ServiceProviderForDesktopTransfer* mDesktopTransfer;
    int mDesktopTransferCount;
    // The picture signals reach the facade once, however many transfers use them.
    bool mPictureSignalsConnected;
    al::ServiceProviderForFileTransfer mFileTransfer;
    hx::smart_ptr::Ptr<ClipboardBirth> mClipboard;
    StandardInterface<ZeltoReducedSizeForGuestNoVoip>* mFacade;
    VirtualMouseManager* mMice;
    sl::RPC_Server* mServer;
    EventHandlerRegistry& mRegistry;
};

}  // namespace zelto
