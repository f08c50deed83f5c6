#pragma once
// The viewer-side model of one shared desktop: the thing the composed
// desktop picture is written into and a viewer window shows. It owns the
// window context that holds the bitmap and draws it, and its own recursive
// lock, which the context uses as the lock of its bitmap, mapping and
// textures, so one lock guards the model and its view. Listeners learn
// through four signals that a region was repainted, that a bitmap of another
// size was set, or that the partner's pointer changed.
//
// Every method runs under the model lock for its whole length, the calls
// into the window context and the emissions included. Where the GTK lock is
// needed too, it is taken first.

#include "delegate/Signal.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "handles/Handle.h"

namespace service_layer {

class WindowContext_linux_gtk;

class BitmapViewProperties : public hx::smart_ptr::Obj,
                             public hx::threading::Lockable,
                             public hx::delegate::comfort::CallBack {
public:
    // The process-wide focus signal: (model, focused).
    typedef hx::delegate::signal2<BitmapViewProperties*, bool> FocusSignal;

    // A model over a new width x height bitmap without alpha; its window
    // context takes the process's preferred drawing mode now.
    BitmapViewProperties(int width, int height);
    // A model that shows bitmap itself (and keeps no other reference to it).
    explicit BitmapViewProperties(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap);
    // Drops the model's own slots, deletes the window context (which ends
    // its view), then disconnects the listeners of the four signals.
    ~BitmapViewProperties() override;
    BitmapViewProperties(const BitmapViewProperties&) = delete;
    BitmapViewProperties& operator=(const BitmapViewProperties&) = delete;

    // Shows bitmap (never null) from now on. The first bitmap, or one whose
    // size differs from the shown one's, emits mReplaceBitmapEvent with it and
    // then mBitmapChangedEvent; two empty bitmaps count as the same size.
    void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    // Repaints region of the bitmap, then emits mInvalidRegionEvent with it.
    void InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region> region);
    // InvalidBitmapRegion of (0, 0, width, height) of the shown bitmap.
    void InvalidBitmap();
    // Moves the partner's pointer to point (units of 1/32767 of the bitmap's
    // width and height) with shape; emits mMouseShapeEvent when the view
    // reports a change. A shape number beyond PV_NONE is drawn and reported
    // as PV_ARROW.
    void PaintMouse(zelto::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point point, unsigned char shape,
                    bool flag);
    // The process-wide focus signal, made on the first call; nothing emits it
    // on this platform.
    static FocusSignal& GetFocusEvent();

    // A region of the bitmap was repainted.
    hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Region>> mInvalidRegionEvent;
    // The first bitmap, or one of another size, was set.
    hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Bitmap>> mReplaceBitmapEvent;
    // Emitted right after mReplaceBitmapEvent.
    hx::delegate::signal0<> mBitmapChangedEvent;
    // The partner's pointer moved or changed its shape.
    hx::delegate::signal1<InputEvents::MOUSE_SHAPE_NAME> mMouseShapeEvent;
    // The view of the model, owned; never null while the model lives.
    WindowContext_linux_gtk* mWindowContext;
};

}  // namespace service_layer
