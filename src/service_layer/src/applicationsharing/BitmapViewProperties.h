#pragma once
// What a capture engine needs of a viewer-side desktop model to draw its
// state into: the bitmap to show and a call that tells the view to repaint.

#include "graphic/Bitmap.h"
#include "smart_ptr.h"

namespace service_layer {

class BitmapViewProperties {
public:
    virtual ~BitmapViewProperties() {}
    virtual void SetBitmap(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap) { mBitmap = bitmap; }
    const hx::smart_ptr::Ptr<hx::Bitmap>& GetBitmap() const { return mBitmap; }
    // The bitmap's pixels changed.
    virtual void InvalidBitmap() {}

private:
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
};

}  // namespace service_layer
