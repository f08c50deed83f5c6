// The facade's desktop-part handlers: their registration per transfer
// handle and event id, and the slots through which the desktop-transfer
// provider's picture signals reach them (events 37, 38 and 39), each
// queued to the internal thread with the picture it points into; and the
// internal viewers over the desktop-transfer provider's picture.

#include "FullLog.h"
#include "MessageLoop.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/BitmapViewProperties.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/SimpleViewer.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

constexpr EventId kDesktopPartChanged = 37;
constexpr EventId kDesktopResized = 38;
constexpr EventId kDesktopReallocated = 39;

}  // namespace

int ZeltoFacade::DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId event,
                                                                    DesktopPartCallback handler, void* context) {
    std::lock_guard<std::mutex> guard(mDesktopPartLock);
    std::map<Handle, DesktopPartEntry>& table = event == kDesktopPartChanged ? mDesktopParts : mOtherDesktopParts;
    auto it = table.find(transfer);
    if (it != table.end()) {
        if (handler) return hx::zelto_EventHandlerCannotBeSetTwice;
        table.erase(it);
        return hx::zelto_Success;
    }
    if (handler) table[transfer] = DesktopPartEntry{handler, context};
    return hx::zelto_Success;
}

void ZeltoFacade::BitmapPartChangedSignalCallback(Handle handle, hx::Rect part, void* pixels,
                                                  const hx::smart_ptr::Ptr<hx::Bitmap>& picture) {
    DesktopPartEntry entry{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> guard(mDesktopPartLock);
        auto it = mDesktopParts.find(handle);
        if (it == mDesktopParts.end()) return;
        entry = it->second;
    }
    Registry().DeliverDesktopPart(entry.handler, handle, part, pixels, picture, kDesktopPartChanged, hx::NoError,
                                  entry.context);
}

void ZeltoFacade::BitmapResizedSignalCallback(Handle handle) {
    Registry().FindAndExecuteSingleHandleCallback(handle, kDesktopResized, hx::NoError);
}

void ZeltoFacade::BitmapReallocatedSignalCallback(Handle handle, void* pixels, int size) {
    // The signal carries the address alone: the picture holding it is the
    // window manager's current one, which this (the emitting) thread has
    // just put in place. One that does not hold the address keeps nothing.
    hx::smart_ptr::Ptr<hx::Bitmap> picture;
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory.DesktopTransferProvider()) {
        picture = desktop->WindowManager().GetBitmap();
        const unsigned char* first = picture ? reinterpret_cast<const unsigned char*>(picture->GetPixels()) : nullptr;
        const unsigned char* at = static_cast<const unsigned char*>(pixels);
        const std::ptrdiff_t bytes =
            picture ? 4 * static_cast<std::ptrdiff_t>(picture->GetWidth()) * picture->GetHeight() : 0;
        if (!first || at < first || at > first + bytes) picture = hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    DeliverReallocatedPicture(handle, pixels, size, picture);
}

void ZeltoFacade::DeliverReallocatedPicture(Handle handle, void* pixels, int size,
                                            hx::smart_ptr::Ptr<hx::Bitmap> picture) {
    // The block points into the picture's own pixels; the queued call keeps
    // the picture, so the address stays valid until the handler returned,
    // also when the provider replaces its picture meanwhile.
    MemoryBlock block(pixels, size);
    if (picture) block.Keep(std::shared_ptr<const void>(picture.get(), [picture](const void*) {}));
    Registry().DeliverSharedMemoryBlock(handle, Handle(), block, kDesktopReallocated, hx::NoError);
}

// ---- internal viewers ----

struct ZeltoFacade::InternalViewer {
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> model;
    std::unique_ptr<gl::SimpleViewer> viewer;
};

int ZeltoFacade::DesksharingServices_CreateInternalViewerInstance(std::uint64_t parent, hx::Rect position,
                                                                  hx::Rect source, std::string, std::uint64_t&,
                                                                  std::string&) {
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory.DesktopTransferProvider();
    const bool sized = source.left < source.right && source.top < source.bottom;
    std::shared_ptr<InternalViewer> view = std::make_shared<InternalViewer>();
    view->model = hx::smart_ptr::Ptr<service_layer::BitmapViewProperties>(new service_layer::BitmapViewProperties(
        sized ? source.right - source.left : 0, sized ? source.bottom - source.top : 0));
    service_layer::BitmapViewProperties* model = view->model.get();
    desktop->mShowOwnMouseProvider.mShowOwnMouseClient.mShowOwnMouseSignal.connect(
        model, &service_layer::BitmapViewProperties::PaintMouse);
    service_layer::WindowManagerInterface& manager = desktop->WindowManager();
    manager.GetInvalidRegionEvent().connect(model, &service_layer::BitmapViewProperties::InvalidBitmapRegion);
    {
        hx::threading::Lock lock(manager.GetDomainLock());
        model->SetBitmap(manager.GetBitmap());
        model->InvalidBitmapRegion(
            hx::smart_ptr::Ptr<hx::Region>(new hx::Region(hx::Rect(-16000, -16000, 16000, 16000))));
        manager.GetReplaceBitmapEvent().connect(model, &service_layer::BitmapViewProperties::SetBitmap);
    }
    model->SetBitmap(manager.GetBitmap());
    // The caption is not used: every internal viewer is titled "Preview".
    view->viewer.reset(new gl::SimpleViewer(model));
    view->viewer->Create("Preview", 0, 0, 0, true, static_cast<long>(parent & 0xFFFFFFFFu), parent != 0, position);
    // Kept only so that the facade's teardown closes what is still open.
    hx::threading::Lock guard(mFacadeLock);
    mInternalViewers.push_back(view);
    return hx::zelto_Success;
}

int ZeltoFacade::DesksharingServices_DestroyInternalViewerInstance(std::uint64_t) { return hx::zelto_Success; }

void ZeltoFacade::CloseInternalViewers() {
    std::vector<std::shared_ptr<InternalViewer>> views;
    {
        hx::threading::Lock guard(mFacadeLock);
        views.swap(mInternalViewers);
    }
    if (views.empty()) return;
    // The models leave the picture's signals before the desktop provider goes.
    if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory.DesktopTransferProvider()) {
        for (const auto& view : views) {
            desktop->mShowOwnMouseProvider.mShowOwnMouseClient.mShowOwnMouseSignal.disconnect(
                view->model.get(), &service_layer::BitmapViewProperties::PaintMouse);
            desktop->WindowManager().GetInvalidRegionEvent().disconnect(
                view->model.get(), &service_layer::BitmapViewProperties::InvalidBitmapRegion);
            desktop->WindowManager().GetReplaceBitmapEvent().disconnect(
                view->model.get(), &service_layer::BitmapViewProperties::SetBitmap);
        }
    }
    // The windows go on the thread that made them: the message loop's.
    hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
    std::shared_ptr<std::vector<std::shared_ptr<InternalViewer>>> closing =
        std::make_shared<std::vector<std::shared_ptr<InternalViewer>>>(std::move(views));
    if (loop->IsCurrentThread()) {
        closing->clear();
        return;
    }
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> closed(new hx::threading::CountableEvent);
    closed->IncrementTicks(1);
    loop->Execute(&ZeltoFacade::CloseViewersOnLoop, closing, closed);
    if (hx::threading::WaitForObject(closed, 10000) != hx::threading::EVENT_SIGNALED)
        HX_LOG(hx::LogWarning) << "internal viewers not closed by the message loop" << std::endl;
}

void ZeltoFacade::CloseViewersOnLoop(std::shared_ptr<std::vector<std::shared_ptr<InternalViewer>>> views,
                                     hx::smart_ptr::Ptr<hx::threading::CountableEvent> closed) {
    views->clear();
    closed->DecrementTicks();
}

}  // namespace zelto
