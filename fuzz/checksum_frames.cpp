// A peer's byte stream of checksum frames: the reader is served exactly the
// bytes it asks for; it must never ask for more than one read piece, never
// hold more payload than arrived, and every frame it delivers must frame
// again to the very bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "layers/ChecksumLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sl::checksum::FrameReader reader;
    reader.Start();
    std::size_t at = 0;
    std::size_t frameStart = 0;
    while (at < size) {
        const std::uint32_t wanted = reader.Wanted();
        if (wanted == 0 || wanted > sl::checksum::kReadPiece) abort();
        if (size - at < wanted) break;
        hx::mem::MemoryAtomList bytes;
        bytes.push_back(data + at, wanted);
        at += wanted;
        sl::SerialScatterGather payload;
        const sl::checksum::FrameReader::Result r = reader.Feed(bytes, payload);
        if (!bytes.empty()) abort();
        if (reader.Buffered() > at) abort();
        if (r == sl::checksum::FrameReader::DAMAGED) break;
        if (r == sl::checksum::FrameReader::FRAME) {
            hx::mem::MemoryAtomList again;
            payload.copy(again);
            if (sl::checksum::Frame(again) != hx::NoError) abort();
            if (again.size() != at - frameStart) abort();
            std::string framed(again.size(), '\0');
            again.copy(&framed[0]);
            if (framed.compare(0, framed.size(), reinterpret_cast<const char*>(data + frameStart), framed.size()) != 0)
                abort();
            frameStart = at;
        }
    }
    reader.Stop();
    if (reader.Wanted() != 0) abort();
    return 0;
}
