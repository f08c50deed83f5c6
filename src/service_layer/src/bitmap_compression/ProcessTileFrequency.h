#pragma once
// ProcessTileFrequency: writes or reads the tile map of one layer of the
// compressed bitmap stream. The positions of a region's walk form pairs of a
// skip (positions without a tile in the stream) and a run (positions with
// one); each pair is a code of 1, 2 or 4 big-endian bytes from the code
// table, whose row is told by the top bits of the first byte.

#include <cstdint>
#include <vector>

namespace hx {
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class ProcessTileFrequency {
public:
    struct CodeRow {
        std::uint32_t prefix;
        int prefixBits;
        int skipBits;
        int runBits;
    };
    // Rows in the order the coder tries them.
    static const CodeRow g_ActiveCodePage[7];
    // The largest skip and run any code carries.
    static constexpr std::uint32_t kMaxSkip = 16383;
    static constexpr std::uint32_t kMaxRun = 16384;

    // The code of (skip, run) into out (room for 4 bytes); its length, or 0
    // when no row holds the pair (run 0, skip above 16383, run above 16384).
    static int Encode(std::uint32_t skip, std::uint32_t run, std::uint8_t* out);

    // A writer that appends its codes to out.
    explicit ProcessTileFrequency(std::vector<std::uint8_t>& out);
    // A reader that takes its codes from the front of in.
    explicit ProcessTileFrequency(hx::mem::MemoryAtomList& in);

    // Writer: adds the next position of the walk.
    void AddPosition(bool written);
    // Writer: writes the last pair (a trailing skip as a pair whose run lies
    // beyond the walk). False when some gap was longer than kMaxSkip: the
    // codes then do not describe the walk.
    bool Finish();

    // Reader: 1 when the next position carries a tile, 0 when not, -1 when
    // the tile map is truncated.
    int GetNextTile();
    int GetNumberTiles() const { return mTiles; }

private:
    void Emit(std::uint32_t skip, std::uint32_t run);
    bool Refill();

    std::vector<std::uint8_t>* mOut = nullptr;
    hx::mem::MemoryAtomList* mIn = nullptr;
    std::uint8_t mBuffer[128];
    std::uint32_t mPosition = 0;
    bool mInSkip = true;
    std::uint32_t mSkip = 0;
    std::uint32_t mRun = 0;
    std::uint32_t mFill = 0;
    int mTiles = 0;
    bool mFailed = false;
};

}  // namespace bmp_processing
}  // namespace service_layer
