// The compressor cache: its dump, its reset counts, and a deflate stream
// made by Python's zlib inflated through decompressor 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ByteLists.h"
#include "Command.h"
#include "LogIndent.h"
#include "TempDir.h"
#include "bitmap_compression/CompressorCache.h"
#include "mem/MemoryAtomList.h"

using service_layer::CompressorCache;

namespace {

void CompressSome(hx::CompressState& state) {
    hx::mem::MemoryAtomList list;
    const std::string text(300, 'x');
    list.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    ASSERT_EQ(state.Compress(list), 0);
}

}  // namespace

TEST(CompressorCache, FreshDumpShowsZeroResetsAndEightIndentedCompressors) {
    CompressorCache cache;
    hx::CompressState fresh;
    std::ostringstream state;
    state << fresh;
    std::string expected = " reset compressor: 0, reset decompressor: 0\n";
    for (int i = 0; i < 8; ++i) expected += "    compressor (" + std::to_string(i) + ") " + state.str() + "\n";
    std::ostringstream dump;
    dump << cache;
    EXPECT_EQ(dump.str(), expected);
    // The indentation is back where it was.
    std::ostringstream after;
    after << hx::tab << "x";
    EXPECT_EQ(after.str(), "x");
}

TEST(CompressorCache, ResetCountsTakeOnlyStatesInTheirMode) {
    CompressorCache cache;
    hx::CompressState& zero = cache.Compressor(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zero.InitializeCompressionStates(4), 0);
        CompressSome(zero);
    }
    ASSERT_EQ(zero.InitializeCompressionStates(4), 0);
    ASSERT_EQ(zero.GetCompressorResets(), 3u);
    hx::CompressState& one = cache.Compressor(1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(one.InitializeCompressionStates(4), 0);
        CompressSome(one);
        one.ReleaseCompressionStates();
    }
    ASSERT_EQ(one.GetCompressorResets(), 2u);
    ASSERT_EQ(one.GetMode(), hx::CompressState::NoStream);
    EXPECT_EQ(cache.GetNumberCompressorReset(), 3);
    EXPECT_EQ(cache.GetNumberDecompressorReset(), 0);

    // The decompressors count theirs.
    hx::CompressState& inflater = cache.Decompressor(2);
    ASSERT_EQ(inflater.InitializeDecompressionStates(), 0);
    EXPECT_EQ(cache.GetNumberDecompressorReset(), static_cast<int>(inflater.GetDecompressorResets()));

    cache.ReleaseCompressionStates();
    EXPECT_EQ(cache.Compressor(0).GetMode(), hx::CompressState::NoStream);
    EXPECT_EQ(cache.Decompressor(2).GetMode(), hx::CompressState::NoStream);
    EXPECT_EQ(cache.GetNumberCompressorReset(), 0);
}

TEST(CompressorCache, PythonDeflateStreamInflatesThroughDecompressorZero) {
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("make.py"), R"(import sys, zlib
data = bytes((i * 7 + i // 13) % 251 for i in range(5000))
c = zlib.compressobj(4, zlib.DEFLATED, 14, 7)
open(sys.argv[1] + '/z', 'wb').write(c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH))
open(sys.argv[1] + '/plain', 'wb').write(data)
)");
    hx_test::CommandOutput("/usr/bin/python3 " + dir.file("make.py") + " " + dir.path());
    const std::string deflated = hx_test::ReadFile(dir.file("z"));
    const std::string plain = hx_test::ReadFile(dir.file("plain"));
    CompressorCache cache;
    hx::CompressState& zero = cache.Decompressor(0);
    ASSERT_EQ(zero.InitializeDecompressionStates(), 0);
    hx::mem::MemoryAtomList list;
    list.push_back(deflated.data(), static_cast<std::uint32_t>(deflated.size()));
    ASSERT_EQ(zero.DeCompress(list, static_cast<unsigned>(plain.size())), 0);
    EXPECT_EQ(hx_test::Bytes(list), plain);
}
