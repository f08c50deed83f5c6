#pragma once
// JpegCoder: the process-wide JPEG state shared by the layered bitmaps'
// DCT layers.

namespace service_layer {
namespace bmp_processing {

class JpegCoder {
public:
    // Prepares the shared coder; acts once per process, later calls return at once.
    static void Init();
};

}  // namespace bmp_processing
}  // namespace service_layer
