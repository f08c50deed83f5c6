/*
 * Keeps one shared provider for each service except XML, where each transfer gets a provider of
 * its own, and binds transfers to them. SelectAndCreateServiceProvider picks the provider by
 * service type, raises its counts and stores it in the descriptor; ReleaseProvider is its
 * counterpart and tells the caller by its result whether there is something to delete. The
 * clipboard provider has to be made on the message loop's thread, so the constructor queues that
 * work and waits for it for a limited time. Two remaining methods describe the services to the
 * application.
 */
#include "zelto/StandardInterfaceServiceFactory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FullLog.h"
#include "MessageLoop.h"
#include "ServiceProviderForClipboard.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "ServiceProviderForXmlTransfer.h"
#include "graphic/Region.h"
#include "linux/GTKMessageLoop.h"
#include "zelto/EventHandlerRegistry.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterfaceServiceFactory<ZeltoReducedSizeForGuestNoVoip, StandardInterface<ZeltoReducedSizeForGuestNoVoip>>
    ZeltoServiceFactory;

namespace {

// The values are the service type numbers that callers pass in. There is no 6, so
// SelectAndCreateServiceProvider answers it with zelto_ServiceTypeUnknown.
enum ServiceTypes : ServiceTypeId {
    kDesktopTransfer = 1,
    kMouseTransfer = 2,
    kRemoteControl = 3,
    kPointerMouse = 4,
    kClipboardTransfer = 5,
    kFileTransfer = 7,
    kUnsupported = 8,
    kXmlHigh = 9,
    kXmlLow = 10
};

struct ServiceRow {
    ServiceTypeId type;
    const char* name;
    bool stream;
    bool block;
    int limit;
};

// kUnsupported has no row, so asking for its information gives zelto_ServiceTypeUnknown, whereas a
// transfer of that type is refused with zelto_ServiceTypeNotSupported.
const ServiceRow kServiceRows[] = {
    {kDesktopTransfer, "DesktopTransferService", true, false, 1},
    {kMouseTransfer, "MouseTransferService", true, false, 1},
    {kRemoteControl, "RemoteControlService", true, false, 1},
    {kPointerMouse, "PointerMouseService", true, false, -1},
    {kClipboardTransfer, "ClipboardTransferService", false, true, -1},
    {kFileTransfer, "ShareBasedFileTransferService", false, true, -1},
    {kXmlHigh, "XmlTransferService with high priority", true, false, -1},
    {kXmlLow, "XmlTransferService with low priority", true, false, -1},
};

}  // namespace

// The clipboard provider's making on the message loop's thread. Counted, so
// that a call still queued when the factory stopped waiting finds it: the
// provider it then makes is deleted at once.
struct ZeltoServiceFactory::ClipboardBirth : public hx::smart_ptr::Obj {
    ClipboardBirth(sl::RPC_Server* server, hx::ZeltoHandleManager& handles) : mServer(server), mHandles(handles) {}
    ~ClipboardBirth() override { delete mProvider; }

    // CreateClipboardProvider: on the message loop's thread.
    void Create() {
        al::ServiceProviderForClipboard* made = nullptr;
        {
            // A first look saves making a provider that nobody waits for. The mutex is then
            // released, so that Await can time out while the constructor below is still running.
            std::lock_guard<std::mutex> guard(mMutex);
            if (mAbandoned) return;
        }
        made = new al::ServiceProviderForClipboard(mServer, mHandles, Handle());
        std::lock_guard<std::mutex> guard(mMutex);
        // The wait may have ended during the construction, so the flag is read again. This check
        // and the storing of the provider share one hold of the mutex, as do the last test and the
        // abandoning in Await, so exactly one side wins.
        if (mAbandoned) {
            delete made;
            return;
        }
        mProvider = made;
        mDone.notify_all();
    }
    // False when the provider did not come within limitMs; the birth is then abandoned.
    bool Await(long limitMs) {
        std::unique_lock<std::mutex> guard(mMutex);
        // The predicate covers a provider stored before the wait began, whose notification would
        // otherwise be missed, as well as spurious wakeups.
        if (mDone.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return mProvider != nullptr; }))
            return true;
        mAbandoned = true;
        return false;
    }
    al::ServiceProviderForClipboard* Provider() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mProvider;
    }

    sl::RPC_Server* mServer;
    hx::ZeltoHandleManager& mHandles;
    std::mutex mMutex;
    std::condition_variable mDone;
    // Owned by the birth until the factory's destructor takes it out; callers of Provider get a
    // plain pointer without ownership.
    al::ServiceProviderForClipboard* mProvider = nullptr;
    bool mAbandoned = false;
};

ZeltoServiceFactory::StandardInterfaceServiceFactory(StandardInterface<ZeltoReducedSizeForGuestNoVoip>* facade,
                                                     sl::RPC_Server* server, void* desktopSwitching,
                                                     hx::ZeltoHandleManager& handles,
                                                     hx::configuration::PropertyStoreInterface& serviceProperties,
                                                     VirtualMouseManager& mice, EventHandlerRegistry& registry)
    : mHandles(handles),
      mRemoteControl(server,
                     service::remote_control::InputControlServer::LocalCreate(
                         static_cast<service::applicationsharing::IDesktopSwitching*>(desktopSwitching)),
                     Handle(), handles),
      mOverlayPeer(server, Handle(), handles),
      mDesktopTransfer(nullptr),
      mDesktopTransferCount(0),
      mPictureSignalsConnected(false),
      mFileTransfer(server, Handle(), handles),
      mClipboard(new ClipboardBirth(server, handles)),
      mFacade(facade),
      mMice(&mice),
      mServer(server),
      mRegistry(registry) {
    // Made once and kept until the destructor; successive desktop transfers reuse it.
    mDesktopTransfer = new al::ServiceProviderForDesktopTransfer(
        server, static_cast<service::applicationsharing::IDesktopSwitching*>(desktopSwitching), Handle(),
        serviceProperties);
    // Every window of the virtual desktop counts as on a monitor.
    mDesktopTransfer->WindowManager().SetVisibleMonitorRegion(hx::Region(hx::Rect(-16000, -16000, 16000, 16000)));
    mFileTransfer.InitEvents();
    service_layer::WindowEvents::Instance();
    hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
    // The birth is handed over as the target of the queued call. The constructor goes on only when
    // the provider is there or kClipboardWaitMs has passed; in the second case the factory works
    // on without a clipboard.
    loop->Execute(mClipboard.get(), &ClipboardBirth::Create);
    if (!mClipboard->Await(kClipboardWaitMs))
        HX_LOG(hx::LogError) << "the message loop did not make the clipboard provider within " << kClipboardWaitMs
                             << " ms; the clipboard service is not available" << std::endl;
}

ZeltoServiceFactory::~StandardInterfaceServiceFactory() {
    // Signal connections are cut first, before the first provider is deleted.
    disconnect_all();
    delete mDesktopTransfer;
    mDesktopTransfer = nullptr;
    // The clipboard provider goes here, on the destroying thread; an
    // abandoned birth's late provider goes with the last reference.
    std::unique_lock<std::mutex> guard(mClipboard->mMutex);
    // The pointer is taken out under the mutex, so the birth's own destructor finds null and can't
    // delete the provider a second time. The deletion itself runs after the unlock.
    al::ServiceProviderForClipboard* clipboard = mClipboard->mProvider;
    mClipboard->mProvider = nullptr;
    mClipboard->mAbandoned = true;
    guard.unlock();
    delete clipboard;
}

al::ServiceProviderForClipboard* ZeltoServiceFactory::ClipboardProvider() const { return mClipboard->Provider(); }

// Cases that fail return from inside the switch, before the counts are raised and the descriptor
// gets its provider, so a refused transfer leaves both as they were.
int ZeltoServiceFactory::SelectAndCreateServiceProvider(TransferConnectionDescriptor& descriptor) {
    al::ServiceProviderInterface* provider = nullptr;
    switch (descriptor.mServiceType) {
        case kClipboardTransfer:
            provider = ClipboardProvider();
            // Null here means that the message loop did not make the provider in time; the type is
            // known but can't be served.
            if (!provider) return hx::zelto_ServiceTypeNotSupported;
            break;
        case kFileTransfer:
            provider = &mFileTransfer;
            break;
        case kXmlHigh:
        case kXmlLow: {
            // Made anew for each transfer, because it is tied to one transfer handle and one
            // priority. The caller gets its ownership back through ReleaseProvider.
            al::ServiceProviderForXmlTransfer* xml = new al::ServiceProviderForXmlTransfer(
                mServer, mHandles.GetOwnHandle(), descriptor.mTransfer,
                descriptor.mServiceType == kXmlHigh ? al::ServiceProviderForXmlTransfer::ServicePrio::kHighPriority
                                                    : al::ServiceProviderForXmlTransfer::ServicePrio::kLowPriority);
            xml->mMemoryBlockEvent.connect(&mRegistry, &EventHandlerRegistry::FindAndExecuteMemoryBlockCallback);
            provider = xml;
            break;
        }
        case kDesktopTransfer:
            // One desktop transfer at a time: the second is refused until ReleaseProvider has
            // brought the count from 1 back to 0.
            if (mDesktopTransferCount > 0) return hx::zelto_TooManyTransfers;
            ++mDesktopTransferCount;
            mDesktopTransfer->mTransferHandle = descriptor.mTransfer;
            // The provider outlives single transfers, so its signals are connected on the first
            // one only. Connecting again would deliver each picture change to the facade more than
            // once.
            if (!mPictureSignalsConnected) {
                mPictureSignalsConnected = true;
                mDesktopTransfer->mBitmapPartChangedEvent.connect(
                    mFacade, &StandardInterface<ZeltoReducedSizeForGuestNoVoip>::BitmapPartChangedSignalCallback);
                mDesktopTransfer->mBitmapReallocatedEvent.connect(
                    mFacade, &StandardInterface<ZeltoReducedSizeForGuestNoVoip>::BitmapReallocatedSignalCallback);
                mDesktopTransfer->mBitmapResizedEvent.connect(
                    mFacade, &StandardInterface<ZeltoReducedSizeForGuestNoVoip>::BitmapResizedSignalCallback);
            }
            provider = mDesktopTransfer;
            break;
        case kRemoteControl:
            provider = &mRemoteControl;
            break;
        case kPointerMouse:
            provider = &mOverlayPeer;
            break;
        case kUnsupported:
            return hx::zelto_ServiceTypeNotSupported;
        case kMouseTransfer:
            return hx::zelto_ObsoleteFeature;
        default:
            return hx::zelto_ServiceTypeUnknown;
    }
    // Counted on the provider itself, so for a shared one the numbers add up over its transfers.
    // ReleaseProvider does not lower them.
    ++provider->mTransferCount;
    ++provider->mReferenceCount;
    descriptor.mProvider = provider;
    // Desktop and XML transfers were given their handle in their own cases above; this serves
    // providers that offer a block interface.
    if (al::BlockServiceProviderInterface* block = provider->GetBlockBasedSpInterface())
        block->mTransferHandle = descriptor.mTransfer;
    return hx::zelto_Success;
}

// A non-null result passes ownership to the caller, which happens for the two XML types only. The
// others stay with the factory, and null tells the caller to delete nothing. The type must be the
// one the provider was selected with, since it alone decides this.
std::unique_ptr<al::ServiceProviderInterface> ZeltoServiceFactory::ReleaseProvider(al::ServiceProviderInterface* provider,
                                                                                  ServiceTypeId type) {
    if (type == kDesktopTransfer && mDesktopTransferCount > 0) --mDesktopTransferCount;
    if (type == kXmlHigh || type == kXmlLow) return std::unique_ptr<al::ServiceProviderInterface>(provider);
    return nullptr;
}

int ZeltoServiceFactory::Services_GetServices(std::vector<ServiceTypeId>& types) const {
    // Appends to the caller's list without clearing it. The obsolete mouse transfer is left out.
    for (ServiceTypeId type : {kDesktopTransfer, kRemoteControl, kPointerMouse, kFileTransfer, kClipboardTransfer,
                               kXmlHigh, kXmlLow})
        types.push_back(type);
    return hx::zelto_Success;
}

int ZeltoServiceFactory::Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) const {
    for (const ServiceRow& row : kServiceRows) {
        if (row.type != type) continue;
        information.mName = row.name;
        information.mServiceType = row.type;
        information.mStreamBased = row.stream;
        information.mBlockBased = row.block;
        information.mTransferLimit = row.limit;
        information.mReserved = -1;
        // For the mouse transfer the information is filled in completely even though the result is
        // an error code.
        return type == kMouseTransfer ? hx::zelto_ObsoleteFeature : hx::zelto_Success;
    }
    return hx::zelto_ServiceTypeUnknown;
}

}  // namespace zelto
