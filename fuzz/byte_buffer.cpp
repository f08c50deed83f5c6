// Peer bytes in a byte buffer: string forms taken with pop_string and values
// read through CheckedReader. A refused read must leave the buffer as it was;
// a string taken must be one that the writer gives back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    // The first byte chooses the split; the reads see every byte.
    for (int round = 0; round < 64 && !list.empty(); ++round) {
        const std::string before = fuzz::Bytes(list);
        const std::uint8_t op = static_cast<std::uint8_t>(before[0]) % 5;
        bool ok = false;
        if (op == 0) {
            std::string text;
            ok = list.pop_string(text) == 0;
            if (ok) {
                hx::mem::MemoryAtomList again;
                again << text;
                if (fuzz::Bytes(again) != before.substr(0, again.size())) abort();
            }
        } else {
            hx::mem::CheckedReader reader(list);
            std::uint8_t skip;
            reader.Read(&skip, 1);
            std::uint32_t count = 0;
            std::uint16_t word = 0;
            std::uint32_t value = 0;
            char buffer[64];
            if (op == 1) ok = reader.ReadLength(count, 1 + static_cast<std::uint32_t>(skip % 16));
            if (op == 2) ok = reader.ReadU16(word);
            if (op == 3) ok = reader.ReadU32(value);
            if (op == 4) ok = reader.Read(buffer, skip % sizeof buffer);
            const std::uint32_t consumed = reader.Consumed();
            if (consumed > before.size()) abort();
            if (ok) reader.Commit();
            if (ok && fuzz::Bytes(list) != before.substr(consumed)) abort();
        }
        if (!ok) {
            if (fuzz::Bytes(list) != before) abort();
            list.pop_front(1);
        }
    }
    return 0;
}
