#pragma once
// The platform drawing context of a bitmap. A bitmap creates one for every
// pixel buffer it holds and deletes it with the buffer. The platform decides
// whether the context or the bitmap owns the pixels.

namespace hx {

class Bitmap;

class BitmapContext {
public:
    virtual ~BitmapContext() {}

    // A new context for bitmap, owned by the caller.
    static BitmapContext* CreateBitmapContext(Bitmap* bitmap);
    // True when contexts allocate and release the pixel buffers themselves.
    static bool IsContextManagingPixelBuffer();
};

}  // namespace hx
