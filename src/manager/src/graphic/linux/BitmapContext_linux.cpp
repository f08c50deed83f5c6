/*
 * Hands out a new heap-allocated context on each call, whatever bitmap is passed.
 */
#include "graphic/linux/BitmapContext_linux.h"

namespace hx {

BitmapContext* BitmapContext::CreateBitmapContext(Bitmap* /*bitmap*/) { return new _linux::BitmapContext_linux(); }

bool BitmapContext::IsContextManagingPixelBuffer() { return false; }

}  // namespace hx
