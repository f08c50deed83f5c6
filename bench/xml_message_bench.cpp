// One XML call of 100 ints and one 1 MiB byte array: written, packed, loaded
// and read back, against libxml2's xmlReadMemory of the same text plus one
// memcpy of 1 MiB. The byte array travels as shared slices and is never
// copied, so our round trip should stay near the anchor.
//
// Pairs and goals (read by scripts/bench --report):
// | case                   | anchor                    | measure | goal |
// | BM_XmlMessageRoundTrip | BM_Libxml2ParsePlusMemcpy | time    | -    |

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "reflection/XmlMessage.h"

namespace {

const std::uint32_t kMiB = 1024 * 1024;

hx::mem::MemoryAtomList Payload() {
    static const std::vector<char> bytes(kMiB, 'p');
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), kMiB);
    return list;
}

sl::SerialScatterGatherPtr WriteCall(sl::XmlMessage& message, const hx::mem::MemoryAtomList& payload) {
    message.Clear();
    sl::AdressLabel label(0);
    label.mLocation = "session/";
    label.mName = "viewer";
    label.mMethod = "Update";
    {
        sl::Message::WriteCommand command(message, label);
        for (int i = 0; i < 100; ++i) message.WriteSignedInt(i * 1000);
        message.WriteBinary(payload);
    }
    return message.GetBinaryPackage();
}

void BM_XmlMessageRoundTrip(benchmark::State& state) {
    const hx::mem::MemoryAtomList payload = Payload();
    sl::XmlMessage writer;
    sl::XmlMessage reader;
    for (auto _ : state) {
        const sl::SerialScatterGatherPtr packet = WriteCall(writer, payload);
        reader.Initialize(*packet);
        sl::Message::ReadCommand command(reader);
        std::int32_t sum = 0;
        for (int i = 0; i < 100; ++i) {
            std::int32_t v = 0;
            reader.ReadSignedInt(v);
            sum += v;
        }
        hx::mem::MemoryAtomList bytes;
        reader.ReadBinary(bytes);
        if (bytes.size() != kMiB) state.SkipWithError("byte array lost");
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_XmlMessageRoundTrip);

void BM_Libxml2ParsePlusMemcpy(benchmark::State& state) {
    sl::XmlMessage writer;
    const sl::SerialScatterGatherPtr packet = WriteCall(writer, Payload());
    std::string text(packet->mMessagePart.size(), '\0');
    packet->mMessagePart.copy(&text[0]);
    std::vector<char> from(kMiB, 'p'), to(kMiB);
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "call.xml", nullptr, 0);
        std::memcpy(to.data(), from.data(), kMiB);
        benchmark::DoNotOptimize(to.data());
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_Libxml2ParsePlusMemcpy);

}  // namespace
