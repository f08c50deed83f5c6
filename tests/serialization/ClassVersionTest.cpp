// Class versions: class ids against an independent CRC-16/USB, version texts
// against glibc's sscanf, the wire form and the compatibility rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ByteLists.h"
#include "ClassVersion.h"
#include "Command.h"
#include "LogCapture.h"
#include "TempDir.h"

using hx::mem::MemoryAtomList;
using sl::ClassVersion;
using sl::ClassVersionList;

namespace {

ClassVersion Make(const char* version, const char* compatible, const char* name = "Layer",
                  ClassVersion::Type type = ClassVersion::TYPE_LAYER) {
    return ClassVersion(type, name, version, compatible);
}

// Taking the array by reference keeps its length of four in the type. Vectors compare by content
// and print their elements when an expectation fails.
std::vector<unsigned> Parts(const std::uint16_t (&parts)[4]) { return {parts[0], parts[1], parts[2], parts[3]}; }

TEST(ClassVersionTest, ClassIdsAgreeWithCrc16Usb) {
    // 0xB4C8 is the published check value of CRC-16/USB for these nine digits. The empty name
    // gives 0 because the initial value 0xFFFF is inverted at the end.
    EXPECT_EQ(ClassVersion::ClassIdOf("123456789"), 0xB4C8);
    EXPECT_EQ(ClassVersion::ClassIdOf(""), 0x0000);
    EXPECT_EQ(ClassVersion::ClassIdOf("IExternizable"), 0xE2CC);
    EXPECT_EQ(Make("", "", "123456789").mClassId, 0xB4C8);
    EXPECT_EQ(Make("", "", "").mClassId, 0);

    std::vector<std::string> names = {"class sl::Serial", "class WindowManagerRMI", "\"quoted\"", "x"};
    std::mt19937 random(19);
    for (int i = 0; i < 40; ++i) {
        std::string name;
        const int length = 1 + static_cast<int>(random() % 40);
        // The characters run from '!' to 'z', so a name holds no space or newline and fills
        // exactly one line of the list file.
        for (int k = 0; k < length; ++k) name += static_cast<char>('!' + random() % 90);
        names.push_back(name);
    }
    hx_test::TempDir dir;
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    hx_test::WriteFile(dir.file("names"), list);
    // Reads bytes, so no text decoding can alter a name. The list ends in a newline, and [:-1]
    // drops the empty piece that split leaves after it.
    hx_test::WriteFile(dir.file("crc.py"),
                       "import crcmod.predefined, sys\n"
                       "f = crcmod.predefined.mkCrcFun('crc-16-usb')\n"
                       "for line in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
                       "    print(f(line))\n");
    std::istringstream out(hx_test::CommandOutput("/usr/bin/python3 " + dir.file("crc.py") + " " + dir.file("names")));
    for (const std::string& name : names) {
        unsigned expected = 0;
        // Results come back in the order of the names. If the script fails or stops early, the
        // test ends here instead of comparing against the preset 0.
        ASSERT_TRUE(out >> expected);
        EXPECT_EQ(ClassVersion::ClassIdOf(name), expected) << name;
    }
}

TEST(ClassVersionTest, VersionTextsReadAsSscanfReadsThem) {
    // The leading word has no length limit: 200 letters before the number must be skipped like any
    // other word.
    const std::string longWord(200, 'W');
    const std::vector<std::string> texts = {
        "$Revision: 1.14 $", "        $Revision: 1.14 $", "Revision: 1.1.2.12 $", "Revision: 1 $",
        "Revision: 1.72.0.0 ", "Revision: $", "", "Revision: 1. 14", "Revision: 1.-2", "Revision: 70000",
        "Revision:1.2", "Revision: 1.2.3.4.5", "Revision: x1.2", longWord + " 3.4", "Revision: 4294967295.65536"};
    for (const std::string& text : texts) {
        // sscanf leaves a part alone when its conversion fails, so parts absent from the text stay
        // 0.
        unsigned expected[4] = {0, 0, 0, 0};
        // The format skips one word, then reads up to four numbers. "Revision:1.2" is a single
        // word and gives only zeros, as does "x1.2" after its word. %u skips blanks before a
        // number, so "1. 14" still reads as 1 and 14.
        std::sscanf(text.c_str(), "%*s%u.%u.%u.%u", &expected[0], &expected[1], &expected[2], &expected[3]);
        const ClassVersion v = Make(text.c_str(), text.c_str());
        for (int i = 0; i < 4; ++i) {
            // Parts are stored in 16 bits, so larger numbers wrap: 65536 becomes 0 and 4294967295
            // becomes 65535.
            EXPECT_EQ(v.mVersion[i], static_cast<std::uint16_t>(expected[i])) << text << " part " << i;
            EXPECT_EQ(v.mCompatibleVersion[i], static_cast<std::uint16_t>(expected[i])) << text << " part " << i;
        }
    }
    // Fixed results, so that the test does not rest on sscanf alone. 70000 - 65536 is 4464, and -2
    // read as unsigned keeps 65534 in its low 16 bits.
    EXPECT_EQ(Parts(Make("$Revision: 1.14 $", "").mVersion), (std::vector<unsigned>{1, 14, 0, 0}));
    EXPECT_EQ(Parts(Make("Revision: 1.-2", "").mVersion), (std::vector<unsigned>{1, 65534, 0, 0}));
    EXPECT_EQ(Parts(Make("Revision: 70000", "").mVersion), (std::vector<unsigned>{4464, 0, 0, 0}));
    EXPECT_EQ(Parts(Make((longWord + " 3.4").c_str(), "").mVersion), (std::vector<unsigned>{3, 4, 0, 0}));
}

TEST(ClassVersionTest, VersionTexts) {
    EXPECT_EQ(Make("R: 1.0.0.0", "R: 2.3.4.0").GetVersion(), "1.0");
    EXPECT_EQ(Make("R: 1.0.0.0", "R: 2.3.4.0").GetCompatibleVersion(), "2.3.4");
    EXPECT_EQ(Make("R: 2.3.0.1", "").GetVersion(), "2.3.0.1");
    EXPECT_EQ(Make("R: 0.0", "").GetVersion(), "0.0");
}

TEST(ClassVersionTest, DefaultRecordIsZero) {
    const ClassVersion v;
    EXPECT_EQ(v.mType, ClassVersion::TYPE_BASE);
    EXPECT_EQ(v.mClassId, 0);
    EXPECT_EQ(Parts(v.mVersion), (std::vector<unsigned>{0, 0, 0, 0}));
    EXPECT_EQ(Parts(v.mCompatibleVersion), (std::vector<unsigned>{0, 0, 0, 0}));
}

// The record is nine 16-bit values, low byte first: the class id, four version parts and four
// compatible parts, 18 bytes in all. The type is not sent. The "<" in front shows that Serialize
// appends to what the list already holds.
TEST(ClassVersionTest, WireForm) {
    ClassVersion v = Make("$Revision: 1.14 $", "Revision: 1.0 $", "123456789", ClassVersion::TYPE_SERIAL_CLASS);
    MemoryAtomList list;
    list.push_back("<", 1);
    v.Serialize(list);
    EXPECT_EQ(ClassVersion::SizeOf(), 18u);
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(hx_test::Bytes(list),
              std::string("<\xC8\xB4\x01\x00\x0E\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 19));

    // Leaves the record at the front with a foreign byte behind it, so the check on ">" proves
    // that Deserialize takes exactly its own 18 bytes.
    list.pop_front(1u);
    list.push_back(">", 1);
    ClassVersion back;
    ASSERT_TRUE(back.Deserialize(list));
    EXPECT_EQ(hx_test::Bytes(list), ">");
    EXPECT_EQ(back.mType, ClassVersion::TYPE_BASE);  // the target keeps its type
    EXPECT_EQ(back.mClassId, 0xB4C8);
    EXPECT_EQ(Parts(back.mVersion), (std::vector<unsigned>{1, 14, 0, 0}));
    EXPECT_EQ(Parts(back.mCompatibleVersion), (std::vector<unsigned>{1, 0, 0, 0}));
    // The two types differ here, so this also shows that Equals does not compare them.
    EXPECT_EQ(back.Equals(v), hx::NoError);
}

TEST(ClassVersionTest, ShortWireFormChangesNothing) {
    const ClassVersion original = Make("R: 3.4.5.6", "R: 1.2.3.4", "kept", ClassVersion::TYPE_LAYER);
    // Covers each length below the full 18 bytes, including none. A refused read must leave both
    // the list and the record as they were, so a caller can retry once more bytes have come.
    for (std::uint32_t n = 0; n < 18; ++n) {
        MemoryAtomList list;
        // The filler would turn up as 0x7F7F in any field written before the length was found too
        // short.
        const std::string bytes(n, '\x7F');
        if (n) list.push_back(bytes.data(), n);
        ClassVersion v = original;
        EXPECT_FALSE(v.Deserialize(list)) << n;
        EXPECT_EQ(hx_test::Bytes(list), bytes) << n;
        EXPECT_EQ(v.mClassId, original.mClassId);
        EXPECT_EQ(Parts(v.mVersion), Parts(original.mVersion));
        EXPECT_EQ(Parts(v.mCompatibleVersion), Parts(original.mCompatibleVersion));
    }
}

TEST(ClassVersionTest, CompatibilityRule) {
    struct Case {
        const char *ownVersion, *ownCompatible, *remoteVersion, *remoteCompatible;
        hx::ErrorID expected;
    };
    const Case cases[] = {
        {"R: 1.5", "R: 1.2", "R: 1.1", "R: 1.0", hx::sl_ProtocollVersionToNew},
        {"R: 1.5", "R: 1.2", "R: 1.2", "R: 1.6", hx::sl_ProtocollVersionToOld},
        {"R: 1.5", "R: 1.2", "R: 1.2", "R: 1.5", hx::NoError},
        {"R: 1.1.2.12", "R: 1.1.2.12", "R: 1.1.2.11", "R: 1.0", hx::sl_ProtocollVersionToNew},
        {"R: 1.1.2.12", "R: 1.1.2.12", "R: 1.1.2.12", "R: 1.1.2.12", hx::NoError},
        {"R: 1.1.2.12", "R: 1.1.2.12", "R: 1.1.2.12", "R: 1.1.2.13", hx::sl_ProtocollVersionToOld},
    };
    for (const Case& c : cases) {
        const ClassVersion own = Make(c.ownVersion, c.ownCompatible, "C", ClassVersion::TYPE_LAYER);
        const ClassVersion remote = Make(c.remoteVersion, c.remoteCompatible, "C", ClassVersion::TYPE_BASE);
        EXPECT_EQ(own.Equals(remote), c.expected) << c.ownVersion << " / " << c.remoteVersion;
        // From the peer's side the two refusals swap.
        const hx::ErrorID mirrored = c.expected == hx::sl_ProtocollVersionToNew   ? hx::sl_ProtocollVersionToOld
                                     : c.expected == hx::sl_ProtocollVersionToOld ? hx::sl_ProtocollVersionToNew
                                                                                 : hx::NoError;
        EXPECT_EQ(remote.Equals(own), mirrored) << c.ownVersion << " / " << c.remoteVersion;
    }
    // The versions agree, so only the class ids made from the names "A" and "B" can cause the
    // mismatch.
    EXPECT_EQ(Make("R: 1.0", "R: 1.0", "A").Equals(Make("R: 1.0", "R: 1.0", "B")), hx::sl_ProtocollVersionMismatch);
}

TEST(ClassVersionTest, Lists) {
    ClassVersionList own;
    own.push_back(Make("R: 1.0", "R: 1.0", "Negotiation"));
    own.push_back(Make("R: 2.0", "R: 1.0", "Encryption"));
    own.push_back(Make("R: 3.0", "R: 3.0", "Encryption"));
    ClassVersionList remote(own);
    EXPECT_EQ(own.Equals(remote), hx::NoError);
    EXPECT_EQ(ClassVersionList().Equals(ClassVersionList()), hx::NoError);

    ASSERT_NE(own.Find("Encryption"), own.end());
    // Two entries carry this name, and Find returns the first.
    EXPECT_EQ(own.Find("Encryption") - own.begin(), 1);
    EXPECT_EQ(own.Find("Quality"), own.end());

    // Pair 1 fails on its version, 0.9 against compatible 1.0, and pair 2 on its class id. The two
    // would give different errors, so the result tells which pair was looked at first.
    remote[1] = Make("R: 0.9", "R: 0.9", "Encryption");
    remote[2] = Make("R: 1.0", "R: 1.0", "Other");
    EXPECT_EQ(own.Equals(remote), hx::sl_ProtocollVersionToNew);  // the first failing pair decides

    // Starts again from equal entries, so that only the length differs.
    remote = own;
    remote.pop_back();
    hx_test::LogCapture log(hx::LogError);
    EXPECT_EQ(own.Equals(remote), hx::sl_ProtocollVersionMismatch);
    ASSERT_TRUE(log.WaitFor("different number of class objects are stacked (own size: 3, remote size: 2)!"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("src/serialization/src/ClassVersion.cpp"), std::string::npos) << text;
    // Searches again just past the first hit, so a second log entry for the same mismatch would
    // fail the test.
    EXPECT_EQ(text.find("stacked", text.find("stacked") + 1), std::string::npos) << "one entry: " << text;
}

// The 255 after the list must print in decimal: the class id is written in hex, and the stream has
// to be back in its former state afterwards.
TEST(ClassVersionTest, Dump) {
    ClassVersionList list;
    list.push_back(Make("R: 1.14", "R: 1.0", "123456789"));
    std::ostringstream os;
    os << list << 255;
    EXPECT_EQ(os.str(),
              "class version list consisting of 1 layers:\n"
              "class_id: 0xb4c8,\n version: 1.14.0.0\n compatible to: 1.0.0.0\n255");
}

}  // namespace
