#pragma once
// JpegCoder: the process-wide JPEG state shared by the layered bitmaps'
// DCT layers.

namespace service_layer {
namespace bmp_processing {

class JpegCoder {
public:
    // Prepares the shared coder; acts once per process, later calls return at once.
    static void Init();

    // Test hook: the next decode of a batch back to pixels fails after rows
    // decoded rows with a codec error raised through the codec's own error
    // exit, as a corrupt stream would. No stream our coefficient writer can
    // make leads libjpeg there, so the failure path needs the hook.
    static void FailNextPixelDecode(int rows);
};

}  // namespace bmp_processing
}  // namespace service_layer
