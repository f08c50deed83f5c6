#pragma once
// The bitmap context on Linux: an empty object. Bitmaps allocate and release
// their own pixels here, and nothing draws through the context.

#include "graphic/BitmapContext.h"

namespace hx {
namespace _linux {

class BitmapContext_linux : public BitmapContext {
public:
    ~BitmapContext_linux() override {}
};

}  // namespace _linux
}  // namespace hx
