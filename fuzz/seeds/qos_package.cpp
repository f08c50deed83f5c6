// Seeds for qos_package: streams of packages made by our own assembler,
// with speed reports, window bits, long messages in several chunks, many
// levels in one package and an abort entry.
#include <fstream>
#include <string>

#include "layers/QoSLayerBase.h"

namespace {

sl::SerialScatterGatherPtr Message(sl::PriorityLevel level, std::size_t size, char fill) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    p->mPrioritySource = hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(level));
    const std::string data(size, fill);
    if (size) p->push_back(data.data(), static_cast<std::uint32_t>(size));
    return p;
}

std::string Bytes(const hx::mem::MemoryAtomList& l) {
    std::string out(l.size(), '\0');
    if (!out.empty()) l.copy(&out[0]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (unsigned int budget : {1957u, 330u, 70000u}) {
        sl::QoSLayerBase base;
        for (int level = 0; level < 9; ++level) {
            sl::SerialScatterGatherPtr m = Message(level, 40 + 300 * level, static_cast<char>('a' + level));
            base.Enqueue(m);
        }
        sl::SerialScatterGatherPtr cancelled = Message(4, 5000, 'c');
        cancelled->mPrioritySource->mCancel = true;
        base.Enqueue(cancelled);
        std::string stream;
        for (int package = 0; package < 6; ++package) {
            hx::mem::MemoryAtomList s, p;
            base.AssembleSendPackage(s, p, budget, 16000u * package);
            sl::qos::SpeedReport report;
            report.mEchoCount = 11u * package;
            report.mIncomingRate = sl::qos::Rate(1000u * package);
            sl::qos::FramePackage(s, p, package % 2 == 0, package % 3 == 0 ? &report : nullptr, package < 3);
            stream += Bytes(s);
        }
        // Odd first byte: the target keeps the checks right.
        for (char mode : {'\0', '\1'})
            std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << mode << stream;
    }
    return 0;
}
