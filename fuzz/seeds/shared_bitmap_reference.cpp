// Seeds for shared_bitmap_reference: buffer descriptions as our writer
// writes them (naming the targets' block, with one or more clipping
// states), each followed by the buffer's own events.
#include <string>

#include "../../tests/service_layer/applicationsharing/RemoteCapturingFixtures.h"
#include "../CallMessages.h"
#include "../RemoteCapturingFuzz.h"

using service::applicationsharing::SharedBitmapReference;

// Writes one message per buffer size: the description first, then SetClipping and SetOrigin, so
// the events follow the buffer they belong to.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    remote_test::InProcessBlocks blocks;
    const struct {
        int w, h;
        bool alpha;
    } sizes[] = {{40, 30, false}, {164, 114, true}, {1, 1, false}};
    int n = 0;
    for (const auto& s : sizes) {
        hx::smart_ptr::Ptr<SharedBitmapReference> buffer(new SharedBitmapReference(s.w, s.h, s.alpha));
        buffer->mMemName = fuzz_remote::BufferName();
        // Clips to roughly the left half at full height. The + 1 keeps the width above zero: 40
        // gives 21, 164 gives 83, and 1 gives 1, not 0.
        buffer->SetClipping(hx::Region(hx::Rect(0, 0, s.w / 2 + 1, s.h)));
        // Only the second buffer repeats its last property entry. This must follow SetClipping, so
        // that the copy includes the clipping, and come before Serialize.
        if (n == 1) buffer->hx::Bitmap::mProperties.push_back(buffer->hx::Bitmap::mProperties.back());
        sl::XmlMessage message;
        sl::RpcProperty<hx::smart_ptr::Ptr<SharedBitmapReference>>::Serialize(message, &buffer);
        // The same region is sent for each size, so it reaches past the edge of the 1 x 1 buffer.
        const hx::Region clip(hx::Rect(1, 1, 9, 9));
        const hx::Point origin(2, 3);
        fuzz::WriteCall<void (SharedBitmapReference::*)(const hx::Region&)>(message, "SetClipping", clip);
        fuzz::WriteCall<void (SharedBitmapReference::*)(const hx::Point&)>(message, "SetOrigin", origin);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    return 0;
}
