// Seeds for xml_message: calls written by our writer, text and appendix
// joined by a zero byte.
#include <fstream>
#include <string>

#include "../xml_message_calls.h"

namespace {

// Fills a set of values of many types, writes it as a call and saves the packet's message part and
// its remaining bytes in one file, both flattened by Bytes. The loop number varies the values, so
// the three seeds differ in flag, signs, text and chain length.
std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    for (int n = 0; n < 3; ++n) {
        fuzz_xml::Values v;
        v.b = n == 1;
        v.s16 = static_cast<std::int16_t>(-n);
        v.u16 = 65535;
        v.s32 = -7 * n;
        v.u32 = 4294967295u;
        v.s64 = -9;
        v.u64 = 11;
        v.f = 0.1f;
        v.d = 1e300;
        // Only the last seed has markup characters here, along with a literal "#quot;" that the
        // text must carry as ordinary characters.
        v.text = n == 2 ? "a<b & \"c\" #quot;" : "plain";
        v.bytes.push_back("abc", 3);
        v.point = hx::Point(1, -2);
        v.rect = hx::Rect(1, 2, 3, 4);
        v.region.SetRectsRgn(hx::Rectlist{hx::Rect(0, 0, 4, 4), hx::Rect(8, 0, 9, 2)});
        v.time.tm_year = 120;
        v.time.tm_mday = 3;
        v.strings = {"", "x#quot;y", "z"};
        v.dictionary = {{"k", {1, 2}}, {"l", {}}};
        v.chain = new sl::FuzzChain();
        v.chain->mName = "head";
        // Seed 0 has a chain of one link; seeds 1 and 2 have two, the second without a name.
        if (n > 0) v.chain->mNext = new sl::FuzzChain();
        sl::XmlMessage message;
        sl::AdressLabel label(0);
        label.mLocation = "a/";
        label.mName = "b";
        label.mMethod = "Call";
        label.mIsStatic = n == 2;
        {
            // The block destroys the command before the package is taken from the message.
            sl::Message::WriteCommand command(message, label);
            fuzz_xml::Transfer(message, static_cast<const fuzz_xml::Values&>(v), true);
        }
        // Seed 1 repeats the values after the command is gone, so its message holds more than the
        // one call.
        if (n == 1) fuzz_xml::Transfer(message, static_cast<const fuzz_xml::Values&>(v), true);
        const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
        // The separator is a char, so one zero byte is written; as a string literal it would print
        // nothing.
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n), std::ios::binary)
            << Bytes(packet->mMessagePart) << '\0' << Bytes(*packet);
    }
    return 0;
}
