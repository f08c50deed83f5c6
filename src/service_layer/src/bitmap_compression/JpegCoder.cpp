#include "bitmap_compression/JpegCoder.h"

#include <mutex>

namespace service_layer {
namespace bmp_processing {

namespace {
void SetUp() {
    // Nothing to prepare until the DCT layer's coder lives here.
}
}  // namespace

void JpegCoder::Init() {
    static std::once_flag once;
    std::call_once(once, SetUp);
}

}  // namespace bmp_processing
}  // namespace service_layer
