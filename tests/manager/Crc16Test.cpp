/*
 * Checks a CRC-16 register class against a slow bit-by-bit reference, published check values and
 * Python's crcmod. Nearly all comparisons read the running register mCrc, because the update calls
 * return 0 rather than the register when the length is zero. The parameterised tests repeat the
 * work for each folding variant by changing a process-wide setting, which their fixture puts back
 * afterwards. Random input comes from generators with fixed seeds, so a failing length or offset
 * can be reproduced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Crc16.h"
#include "TempDir.h"

namespace {

// The array also holds a terminating zero, so callers pass 9 rather than sizeof, which would feed
// ten bytes.
const char kDigits[] = "123456789";

// The reflected CRC-16 one bit at a time, straight from the polynomial.
std::uint16_t BitwiseCrc(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    // Each byte enters at the low end and its bits leave to the right. From register 0, byte 0x01
    // gives A001, F001, D801, CC01, C601, C301, C181 and finally C0C1, which is the table's entry
    // 1.
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> RandomByteVector(std::mt19937& random, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // The cast keeps the low 8 bits of each 32-bit draw, and one draw is used per byte, so
    // changing a length shifts the values every later call gets.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

}  // namespace

TEST(Crc16, TableIsTheReflectedTableOfA001) {
    EXPECT_EQ(hx::Crc16::crc16tab[0], 0x0000);
    EXPECT_EQ(hx::Crc16::crc16tab[1], 0xC0C1);
    EXPECT_EQ(hx::Crc16::crc16tab[2], 0xC181);
    EXPECT_EQ(hx::Crc16::crc16tab[3], 0x0140);
    EXPECT_EQ(hx::Crc16::crc16tab[255], 0x4040);
    // A table entry is the register after one byte from a zero start, so the reference can
    // regenerate all 256 and catch a typo that the five spot checks miss.
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(hx::Crc16::crc16tab[i], BitwiseCrc(0, &byte, 1)) << i;
    }
}

TEST(Crc16, CheckValuesOfThePublishedParameterSets) {
    hx::Crc16 arc(0x0000);
    arc.crc16_update(kDigits, 9);
    EXPECT_EQ(arc.mCrc, 0xBB3D);  // CRC-16/ARC

    hx::Crc16 framing(0xFFFF);
    framing.crc16_update(kDigits, 9);
    EXPECT_EQ(framing.mCrc, 0x4B37);  // CRC-16/MODBUS
    // The same register serves two parameter sets: they differ just in the final inversion, which
    // the class leaves to the caller. ~0x4B37 is 0xB4C8 once cut to 16 bits; without the cast the
    // promoted int would compare unequal.
    EXPECT_EQ(static_cast<std::uint16_t>(~framing.mCrc), 0xB4C8);  // CRC-16/USB
}

TEST(Crc16, UpdateReturnsTheRegister) {
    hx::Crc16 crc(0xFFFF);
    EXPECT_EQ(crc.crc16_update(kDigits, 9), 0x4B37);
    EXPECT_EQ(crc.mCrc, 0x4B37);
}

// Zero here means "nothing processed", not a checksum, so code that chains calls must carry mCrc
// on and not the return value. A null source is accepted with length 0.
TEST(Crc16, LengthZeroLeavesTheRegisterAndReturnsZero) {
    hx::Crc16 crc(0x1234);
    EXPECT_EQ(crc.crc16_update(kDigits, 0), 0);
    EXPECT_EQ(crc.mCrc, 0x1234);
    EXPECT_EQ(crc.crc16_update(nullptr, 0), 0);
    char destination = 'x';
    EXPECT_EQ(crc.crc16_update_and_copy(&destination, kDigits, 0), 0);
    EXPECT_EQ(crc.mCrc, 0x1234);
    EXPECT_EQ(destination, 'x');
}

TEST(Crc16, ChainingPiecesEqualsOneUpdate) {
    std::mt19937 random(1);
    const std::vector<std::uint8_t> bytes = RandomByteVector(random, 200);
    hx::Crc16 whole(0xFFFF);
    const std::uint16_t expected = whole.crc16_update(bytes.data(), bytes.size());
    // Both ends are included: split 0 gives the first object nothing and split 200 gives the
    // second nothing. In the latter case the call returns 0, which is why the check reads
    // second.mCrc.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        hx::Crc16 first(0xFFFF);
        first.crc16_update(bytes.data(), split);
        // The register carries on in a second object, as framings pass it along.
        hx::Crc16 second(first.mCrc);
        second.crc16_update(bytes.data() + split, bytes.size() - split);
        ASSERT_EQ(second.mCrc, expected) << split;
    }
    // Three pieces on one object.
    hx::Crc16 pieces(0xFFFF);
    pieces.crc16_update(bytes.data(), 3);
    pieces.crc16_update(bytes.data() + 3, 100);
    EXPECT_EQ(pieces.crc16_update(bytes.data() + 103, 97), expected);
}

// Every way of folding the processor has, from the widest down to the table
// walk alone; the widest is restored afterwards.
class Crc16Folding : public ::testing::TestWithParam<hx::Crc16::Folding> {
protected:
    void SetUp() override {
        // A return value other than the one asked for means the processor lacks that variant.
        // Skipping keeps the test from passing under a name whose code never ran.
        if (hx::Crc16::SetWidestFolding(GetParam()) != GetParam()) GTEST_SKIP() << "not on this processor";
    }
    // GoogleTest runs this after a skip as well, so the process-wide setting does not leak into
    // later tests.
    void TearDown() override { hx::Crc16::SetWidestFolding(hx::Crc16::WIDE_CLMUL); }
};
INSTANTIATE_TEST_SUITE_P(Ways, Crc16Folding,
                         ::testing::Values(hx::Crc16::TABLE, hx::Crc16::CLMUL, hx::Crc16::WIDE_CLMUL));

// Lengths up to 700 take the table walk (under 64 bytes) and the block
// foldings with every count of rounds, single blocks and tail bytes.
TEST_P(Crc16Folding, EveryLengthAndAlignmentAgreesWithTheBitwiseReference) {
    std::mt19937 random(2);
    // The furthest read ends at 15 + 700 = 715, inside the 720 bytes.
    const std::vector<std::uint8_t> bytes = RandomByteVector(random, 720);
    // Sixteen consecutive offsets reach every position relative to a 16-byte boundary, wherever
    // the vector's storage happens to start.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n <= 700; ++n) {
            const std::uint16_t start = static_cast<std::uint16_t>(random());
            hx::Crc16 crc(start);
            crc.crc16_update(bytes.data() + offset, n);
            ASSERT_EQ(crc.mCrc, BitwiseCrc(start, bytes.data() + offset, n)) << offset << " " << n;
        }
    }
    const std::vector<std::uint8_t> large = RandomByteVector(random, 1 << 20);
    hx::Crc16 crc(0xFFFF);
    crc.crc16_update(large.data(), large.size());
    EXPECT_EQ(crc.mCrc, BitwiseCrc(0xFFFF, large.data(), large.size()));
}

TEST_P(Crc16Folding, UpdateAndCopyEqualsUpdateAndCopies) {
    std::mt19937 random(3);
    const std::vector<std::uint8_t> bytes = RandomByteVector(random, 600);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n + offset <= bytes.size(); ++n) {
            // The copy starts 3 bytes in, so source and destination are aligned differently for
            // most offsets. The 0xEE bytes just before and just after it reveal a write outside
            // the n bytes; the last one checked is at most index 603 of 616.
            std::vector<std::uint8_t> destination(bytes.size() + 16, 0xEE);
            const std::uint16_t start = static_cast<std::uint16_t>(random());
            hx::Crc16 plain(start);
            hx::Crc16 copying(start);
            const std::uint16_t a = plain.crc16_update(bytes.data() + offset, n);
            const std::uint16_t b = copying.crc16_update_and_copy(destination.data() + 3, bytes.data() + offset, n);
            ASSERT_EQ(a, b);
            ASSERT_EQ(plain.mCrc, copying.mCrc);
            ASSERT_EQ(std::memcmp(destination.data() + 3, bytes.data() + offset, n), 0);
            ASSERT_EQ(destination[2], 0xEE);
            ASSERT_EQ(destination[3 + n], 0xEE);
        }
    }
}

TEST(Crc16, RandomBuffersAgreeWithCrcmod) {
    hx_test::TempDir dir;
    std::mt19937 random(4);
    std::vector<std::vector<std::uint8_t>> buffers;
    // The sizes sit on and beside 8, 16 and 64, where a block loop hands over to its tail, then go
    // on to large and odd lengths.
    for (std::size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096, 65536, 100003}) {
        buffers.push_back(RandomByteVector(random, n));
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        hx_test::WriteFile(dir.file(std::to_string(i)),
                           std::string(buffers[i].begin(), buffers[i].end()));
    }
    const std::string script =
        "import crcmod.predefined, sys\n"
        "for i in range(int(sys.argv[2])):\n"
        "    data = open(sys.argv[1] + '/' + str(i), 'rb').read()\n"
        "    print(crcmod.predefined.mkCrcFun('crc-16')(data), crcmod.predefined.mkCrcFun('crc-16-usb')(data))\n";
    hx_test::WriteFile(dir.file("crc.py"), script);
    // The script prints one line per file in index order, so the lines can be read back in step
    // with buffers.
    std::istringstream lines(hx_test::CommandOutput("/usr/bin/python3 " + dir.file("crc.py") + " " + dir.path() +
                                                    " " + std::to_string(buffers.size())));
    for (const auto& buffer : buffers) {
        unsigned arcExpected = 0, usbExpected = 0;
        // Stops at once if Python or crcmod produced no output, instead of comparing against the
        // zeros set above.
        ASSERT_TRUE(lines >> arcExpected >> usbExpected);
        hx::Crc16 arc(0);
        arc.crc16_update(buffer.data(), buffer.size());
        EXPECT_EQ(arc.mCrc, arcExpected) << buffer.size();
        hx::Crc16 usb(0xFFFF);
        usb.crc16_update(buffer.data(), buffer.size());
        // crcmod's USB variant already includes the final inversion, so the register is inverted
        // here to match.
        EXPECT_EQ(static_cast<std::uint16_t>(~usb.mCrc), usbExpected) << buffer.size();
    }
}
