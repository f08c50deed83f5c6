/*
 * Packs the three parts of a palette update into one byte string and reads them back, with index
 * steps in place of indices and, for full entries, runs of equal steps. Serialize collects all
 * bytes in a local buffer before it touches the list. Deserialize parses into local containers and
 * swaps them in after the last field has been read, so an update is taken over completely or not
 * at all.
 */
#include "bitmap_compression/PaletteUpdate.h"

#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
namespace bmp_processing {

namespace {

void PushColor(std::vector<std::uint8_t>& out, std::uint32_t c) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
}

// Counts travel as single bytes, hence the size limit; the map is ordered, so checking its last
// key covers every index.
bool Writable(const PaletteUpdate::Entries& entries) {
    return entries.size() <= PaletteUpdate::kMaxItems && (entries.empty() || entries.rbegin()->first <= 255);
}

// Reads count little-endian colours.
bool ReadColors(hx::mem::CheckedReader& in, std::size_t count, std::vector<std::uint32_t>& colors) {
    colors.resize(count);
    for (std::uint32_t& c : colors) {
        if (!in.ReadU32(c)) return false;
    }
    return true;
}

}  // namespace

bool PaletteUpdate::Serialize(hx::mem::MemoryAtomList& list) const {
    if (!Writable(mChanged) || !Writable(mFull) || mMoves.size() > kMaxItems) return false;
    std::vector<std::uint8_t> out;
    out.reserve(4 + 5 * mChanged.size() + 6 * mFull.size() + 2 * mMoves.size());

    out.push_back(static_cast<std::uint8_t>(mChanged.size()));
    std::uint32_t previous = 0;
    for (const auto& e : mChanged) {
        out.push_back(static_cast<std::uint8_t>(e.first - previous));
        previous = e.first;
    }
    for (const auto& e : mChanged) PushColor(out, e.second);

    out.push_back(static_cast<std::uint8_t>(mFull.size()));
    // The number of runs is known only after the loop, so a zero holds its place. It cannot pass
    // 255, since each run covers at least one entry.
    const std::size_t runCountAt = out.size();
    out.push_back(0);
    previous = 0;
    // Indices 3, 4, 5, 6 give steps 3, 1, 1, 1 and so the runs (3, 1) and (1, 3). Without the test
    // of runs, the first entry would be compared with the count bytes.
    int runs = 0;
    for (const auto& e : mFull) {
        const auto step = static_cast<std::uint8_t>(e.first - previous);
        previous = e.first;
        // A run continues while the step repeats and its length fits a byte.
        if (runs > 0 && out[out.size() - 2] == step && out.back() < 255) {
            ++out.back();
        } else {
            out.push_back(step);
            out.push_back(1);
            ++runs;
        }
    }
    out[runCountAt] = static_cast<std::uint8_t>(runs);
    for (const auto& e : mFull) PushColor(out, e.second);

    out.push_back(static_cast<std::uint8_t>(mMoves.size()));
    for (const Move& m : mMoves) {
        out.push_back(m.first);
        out.push_back(m.second);
    }
    list.push_back(out.data(), static_cast<std::uint32_t>(out.size()));
    return true;
}

bool PaletteUpdate::Deserialize(hx::mem::MemoryAtomList& list) {
    hx::mem::CheckedReader in(list);
    std::uint8_t count = 0;
    // Counts are bytes, so 255 pairs are the longest list.
    std::uint8_t bytes[2 * 255];
    std::vector<std::uint32_t> colors;

    Entries changed;
    if (!in.Read(&count, 1) || !in.Read(bytes, count) || !ReadColors(in, count, colors)) return false;
    std::uint8_t index = 0;
    for (int i = 0; i < count; ++i) {
        // Wraps modulo 256: 250 plus a step of 10 gives 4. A repeated index keeps the later
        // colour.
        index = static_cast<std::uint8_t>(index + bytes[i]);
        changed[index] = colors[i];
    }

    Entries full;
    std::uint8_t runCount = 0;
    if (!in.Read(&count, 1) || !in.Read(&runCount, 1) || !in.Read(bytes, 2u * runCount)) return false;
    int total = 0;
    for (int r = 0; r < runCount; ++r) {
        if (bytes[2 * r + 1] == 0) return false;
        total += bytes[2 * r + 1];
    }
    // Must hold before the runs are expanded: it keeps entry within colors.
    if (total != count || !ReadColors(in, count, colors)) return false;
    index = 0;
    int entry = 0;
    for (int r = 0; r < runCount; ++r) {
        for (int n = 0; n < bytes[2 * r + 1]; ++n) {
            index = static_cast<std::uint8_t>(index + bytes[2 * r]);
            full[index] = colors[entry++];
        }
    }

    std::vector<Move> moves;
    if (!in.Read(&count, 1) || !in.Read(bytes, 2u * count)) return false;
    for (int i = 0; i < count; ++i) moves.emplace_back(bytes[2 * i], bytes[2 * i + 1]);

    in.Commit();
    mChanged.swap(changed);
    mFull.swap(full);
    mMoves.swap(moves);
    return true;
}

void PaletteUpdate::Clear() {
    mChanged.clear();
    mFull.clear();
    mMoves.clear();
}

}  // namespace bmp_processing
}  // namespace service_layer
