// A shared bitmap description from the peer, then its events: the message
// (text up to the first zero byte, data part after it) starts with one
// buffer value, read as an answer carries it; the commands after it
// ("SetClipping", "SetOrigin") are dispatched to the buffer read from the
// peer's channel. A buffer either maps a block large enough for its size
// or has no pixels at all, and its clipping never reaches past its pixels.
#include <cstdint>
#include <cstdlib>

#include "../tests/service_layer/applicationsharing/RemoteCapturingFixtures.h"
#include "CallMessages.h"
#include "RemoteCapturingFuzz.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/RemoteCapturingPeer.h"

using service::applicationsharing::SharedBitmapReference;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    static hx::smart_ptr::Ptr<sl::TypeRepository> repository = [] {
        static remote_test::InProcessBlocks* blocks = new remote_test::InProcessBlocks;  // for the whole run
        (void)blocks;
        remote_test::InProcessBlocks::Make(fuzz_remote::BufferName(), fuzz_remote::kBufferBytes);
        service_layer::RemoteCapturingPeer::Bind(fuzz_remote::kPeerChannel, fuzz_remote::kPeerProcess);
        hx::smart_ptr::Ptr<sl::TypeRepository> r(new sl::TypeRepository);
        (*r)["SharedBitmapReference"] = SharedBitmapReference::GetStaticTypeInfo();
        return r;
    }();
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);
    sl::XmlMessage message(packet);
    message.SetTypeRepository(repository);

    hx::smart_ptr::Ptr<SharedBitmapReference> buffer;
    sl::RpcProperty<hx::smart_ptr::Ptr<SharedBitmapReference>>::Deserialize(&buffer, message);
    if (!buffer) return 0;
    buffer->SetSubscribtionState(12, fuzz_remote::kPeerChannel, false);
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    for (int call = 0; call < 4; ++call) {
        sl::Message::ReadCommand command(message);
        if (!command.mIsValid) break;
        context->mRequestingChannelStack.push_back(fuzz_remote::kPeerChannel);
        buffer->LocalInvoke(command.mMethodName, message);
        context->mRequestingChannelStack.pop_back();
    }
    const std::int64_t pixels = std::int64_t(buffer->GetWidth()) * buffer->GetHeight();
    if (buffer->HasBlock() != (buffer->GetPixels() != nullptr)) abort();
    if (buffer->HasBlock() && pixels * 4 > fuzz_remote::kBufferBytes) abort();
    if (!buffer->GetClipping().IsEmpty()) {
        const hx::Rect box = buffer->GetClipping().GetRgnBox();
        if (box.left < 0 || box.top < 0 || box.right > buffer->GetWidth() || box.bottom > buffer->GetHeight()) abort();
    }
    // The pixels are really there.
    if (buffer->HasBlock() && pixels > 0) buffer->GetPixels()[pixels - 1] ^= 1;
    return 0;
}
