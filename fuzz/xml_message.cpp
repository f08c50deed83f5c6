// XML messages from peers: the text (up to the first zero byte) is the
// message part, the rest the data part. The message is read as a sequence of
// calls of every value kind, then written back out.
#include <cstdint>
#include <cstring>
#include <sstream>

#include "xml_message_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t textLength = strnlen(text, size);
    sl::SerialScatterGather packet;
    packet.mMessagePart.push_back(text, static_cast<std::uint32_t>(textLength));
    if (textLength < size) packet.push_back(data + textLength + 1, static_cast<std::uint32_t>(size - textLength - 1));

    static const hx::smart_ptr::Ptr<sl::TypeRepository> repository = [] {
        hx::smart_ptr::Ptr<sl::TypeRepository> r(new sl::TypeRepository());
        (*r)[sl::FuzzChain::GetStaticTypeInfo()->mXmlName] = sl::FuzzChain::GetStaticTypeInfo();
        return r;
    }();
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(packet));
    message->SetTypeRepository(repository);
    for (int call = 0; call < 4; ++call) {
        sl::Message::ReadCommand command(*message);
        fuzz_xml::Values values;
        fuzz_xml::Transfer(*message, values, false);
        (void)message->ReadTypeName();
    }
    fuzz_xml::Values bare;
    fuzz_xml::Transfer(*message, bare, false);
    std::ostringstream out;
    out << *message;
    // The same bytes loaded again into the used message.
    message->Initialize(packet);
    fuzz_xml::Transfer(*message, bare, false);
    return 0;
}
