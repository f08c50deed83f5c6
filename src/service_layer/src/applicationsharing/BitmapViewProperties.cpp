/*
 * Holds the bitmap shown in a view through a window context it owns, and reports changes to
 * listeners by signals. Each change goes to the context first and is then announced, all under
 * this object's lock, so slots called directly run with that lock held.
 */
#include "applicationsharing/BitmapViewProperties.h"

#include "linux/WindowContext_linux_gtk.h"

namespace service_layer {

namespace {

bool IsEmpty(const hx::Bitmap& bitmap) { return bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0; }

}  // namespace

BitmapViewProperties::BitmapViewProperties(int width, int height)
    : BitmapViewProperties(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false))) {}

BitmapViewProperties::BitmapViewProperties(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap)
    : mWindowContext(new WindowContext_linux_gtk(bitmap, this)) {}

BitmapViewProperties::~BitmapViewProperties() {
    // A slot of ours still queued on another thread would reach a model
    // without its view: those go first.
    disconnect_all();
    delete mWindowContext;
    mWindowContext = nullptr;
    // The call at the top cut the connections in which this object is the receiver; these cut the
    // ones in which it is the sender.
    mMouseShapeEvent.disconnect_all();
    mBitmapChangedEvent.disconnect_all();
    mReplaceBitmapEvent.disconnect_all();
    mInvalidRegionEvent.disconnect_all();
}

void BitmapViewProperties::SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) {
    if (!bitmap) return;
    hx::threading::Lock guard(this);
    // A counted copy, not a reference: the old bitmap's size is still read after the context has
    // switched to the new one.
    const hx::smart_ptr::Ptr<hx::Bitmap> old = mWindowContext->GetBitmap();
    bool changed = true;
    if (old) {
        hx::threading::Lock bitmapGuard(*bitmap);
        mWindowContext->SetBitmap(bitmap);
        const bool bothEmpty = IsEmpty(*old) && IsEmpty(*bitmap);
        const bool sameSize = old->GetWidth() == bitmap->GetWidth() && old->GetHeight() == bitmap->GetHeight();
        // Replacing 800x600 by another 800x600 bitmap raises no event, nor does 0x0 by 0x5, since
        // both are empty. A first bitmap is always announced, even an empty one.
        changed = !bothEmpty && !sameSize;
    } else {
        mWindowContext->SetBitmap(bitmap);
    }
    if (!changed) return;
    mReplaceBitmapEvent(bitmap);
    mBitmapChangedEvent();
}

void BitmapViewProperties::InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region> region) {
    if (!region) return;
    hx::threading::Lock guard(this);
    mWindowContext->Repaint(region);
    mInvalidRegionEvent(region);
}

void BitmapViewProperties::InvalidBitmap() {
    hx::threading::Lock guard(this);
    const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap = mWindowContext->GetBitmap();
    hx::Rect whole;
    if (bitmap && !IsEmpty(*bitmap)) whole = hx::Rect(0, 0, bitmap->GetWidth(), bitmap->GetHeight());
    // Without a usable bitmap the region is built from a default rectangle and still passed on.
    // The callee locks this object again on the same thread, so the lock has to be reentrant.
    InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region>(new hx::Region(whole)));
}

void BitmapViewProperties::PaintMouse(zelto::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point point,
                                      unsigned char shape, bool flag) {
    // The shape comes from a peer: only the named numbers are passed on.
    if (shape > InputEvents::PV_NONE) shape = InputEvents::PV_ARROW;
    hx::threading::Lock guard(this);
    // Listeners hear of the shape only when the context's PaintMouse returns true.
    if (mWindowContext->PaintMouse(handle, modifiers, point, shape, flag))
        mMouseShapeEvent(static_cast<InputEvents::MOUSE_SHAPE_NAME>(shape));
}

BitmapViewProperties::FocusSignal& BitmapViewProperties::GetFocusEvent() {
    // One signal shared by all instances and made on first use, so the destructor leaves it
    // connected.
    static FocusSignal focus;
    return focus;
}

}  // namespace service_layer
