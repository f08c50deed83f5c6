// Seeds for remote_capturing_calls: the seven requests and the two answers
// as our writer writes them (the content answer with a whole buffer
// description naming the targets' block), text and appendix joined by a
// zero byte.
#include <string>

#include "../../tests/service_layer/applicationsharing/RemoteCapturingFixtures.h"
#include "../CallMessages.h"
#include "../RemoteCapturingFuzz.h"
#include "applicationsharing/RemoteSystemCapturingRMI.h"

using service_layer::RemoteSystemCapturingRMI;
typedef RemoteSystemCapturingRMI R;

// Builds four messages and saves each as one seed; n runs on across the blocks, so the files get
// different numbers. Each block has its own XmlMessage, which keeps the calls of one seed out of
// the next. The first two hold requests, the last two the answers.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    // Lives until main returns, so it outlasts the buffer made in the last block.
    remote_test::InProcessBlocks blocks;
    const hx::Region region(hx::Rect(0, 0, 48, 96));
    int n = 0;
    {
        sl::XmlMessage message;
        // The ids are unsorted and name 5 twice, and the last one is close to the top of the
        // 32-bit range.
        const R::WindowIds ids = {5, 3, 5, 0xFFFFFFFEu};
        fuzz::WriteCall<void (R::*)(const R::WindowIds&)>(message, "RequestChangedWindowRegions", ids);
        fuzz::WriteCall<void (R::*)()>(message, "RequestTriggerCapturing");
        // The signature is spelled out in the template argument, and the values are given in the
        // matching types, such as 7u for unsigned int.
        fuzz::WriteCall<void (R::*)(const hx::Region&, unsigned int, unsigned int, bool)>(
            message, "RequestWindowRegionContent", region, 7u, 0u, true);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    {
        sl::XmlMessage message;
        fuzz::WriteCall<void (R::*)(const hx::Region&, unsigned int)>(message, "RequestResetChangedWindowRegion",
                                                                      region, 7u);
        fuzz::WriteCall<void (R::*)(unsigned int, const hx::Region&)>(message, "RequestRegisterCapturingRegion",
                                                                      0xFFFFFFFEu, region);
        fuzz::WriteCall<void (R::*)(unsigned int)>(message, "RequestResetCapturingRegion", 0xFFFFFFFEu);
        fuzz::WriteCall<void (R::*)()>(message, "RequestResetCapturingRegions");
        fuzz::WriteCall<void (R::*)()>(message, "Destroy");
        // Create is described by a plain function pointer and not a member pointer, as it is
        // called without an object.
        fuzz::WriteCall<R* (*)(const std::string&)>(message, "Create", std::string("s7"));
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    {
        sl::XmlMessage message;
        R::ChangedRegions regions;
        regions[7] = region;
        // Window 9 gets an empty region beside the filled one of window 7, so the answer holds
        // both cases.
        regions[9] = hx::Region();
        fuzz::WriteCall<void (R::*)(const R::ChangedRegions&)>(message, "OnChangedWindowRegions", regions);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    {
        sl::XmlMessage message;
        R::ContentPtr buffer(new service::applicationsharing::SharedBitmapReference(40, 30, false));
        buffer->mMemName = fuzz_remote::BufferName();
        // The clipping lies wholly inside the 40 x 30 buffer and leaves a margin on each side.
        buffer->SetClipping(hx::Region(hx::Rect(3, 4, 20, 25)));
        fuzz::WriteCall<void (R::*)(const R::ContentPtr&)>(message, "OnWindowRegionContent", buffer);
        // A second answer in the same message carries a default-made pointer, so the call without
        // a buffer follows one with a buffer.
        const R::ContentPtr none;
        fuzz::WriteCall<void (R::*)(const R::ContentPtr&)>(message, "OnWindowRegionContent", none);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    return 0;
}
