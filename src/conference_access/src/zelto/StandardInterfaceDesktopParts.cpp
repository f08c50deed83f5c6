// The facade's desktop-part handlers: their registration per transfer
// handle and event id, and the slots through which the desktop-transfer
// provider's picture signals reach them (events 37, 38 and 39), each
// queued to the internal thread with the picture it points into.

#include "graphic/Bitmap.h"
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
                                                  hx::smart_ptr::Ptr<hx::Bitmap> picture) {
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

void ZeltoFacade::DeliverReallocatedPicture(Handle handle, void* pixels, int size,
                                            hx::smart_ptr::Ptr<hx::Bitmap> picture) {
    // The block points into the picture's own pixels; the queued call keeps
    // the picture, so the address stays valid until the handler returned,
    // also when the provider replaces its picture meanwhile.
    MemoryBlock block(pixels, size);
    if (picture) block.Keep(std::shared_ptr<const void>(picture.get(), [picture](const void*) {}));
    Registry().DeliverSharedMemoryBlock(handle, Handle(), block, kDesktopReallocated, hx::NoError);
}

}  // namespace zelto
