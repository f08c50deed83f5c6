// The stack's own options of a property string, and what leaves the stack.
#include <gtest/gtest.h>

#include "StackProperties.h"

namespace {
// Feeds property strings to the parser and the secret filter and compares the exact results. The
// parser changes an existing settings object in place, so the first test passes one object through
// a series of strings, while the filter returns a new text.
typedef std::vector<std::uint8_t> Bytes;
}

TEST(StackProperties, TheStacksOptionsAreTakenAndBadValuesKeepTheOldOnes) {
    sl::CONNECTION_SETTINGS s;
    sl::processProperties(" --passwordRequired 1 --pwdDevKey \"00112233445566778899AABBCCDDEEFF\" "
                          "--pwdSalt \"0102030405060708\" ",
                          s);
    EXPECT_TRUE(s.mPasswordRequired);
    // Two hexadecimal digits make one byte, so the 32 digits above give 16.
    EXPECT_EQ(16u, s.mPwdDevKey.size());
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), s.mPwdSalt);

    // The steps share s and build on each other: each row lists the state after its own string, so
    // reordering or inserting rows changes what later rows must expect.
    const struct {
        const char* text;
        bool required;
        Bytes key;
    } steps[] = {
        {" --pwdDevKey \"aabb\" ", true, Bytes{0xAA, 0xBB}},  // lower case; a shorter key shrinks it
        {" --pwdDevKey \"\" ", true, Bytes{0xAA, 0xBB}},      // empty: unchanged
        {" --pwdDevKey \"AXBB\" ", true, Bytes{0xAA, 0xBB}},  // not hexadecimal: unchanged
        {" --pwdDevKey \"ABC\" ", true, Bytes{0xAA, 0xBB}},   // odd length: unchanged
        {" --passwordRequired 0 ", false, Bytes{0xAA, 0xBB}},
        {" --other \"1\" ", false, Bytes{0xAA, 0xBB}},        // absent flag: unchanged
        {"", false, Bytes{0xAA, 0xBB}},
    };
    for (const auto& step : steps) {
        sl::processProperties(step.text, s);
        EXPECT_EQ(step.required, s.mPasswordRequired) << step.text;
        EXPECT_EQ(step.key, s.mPwdDevKey) << step.text;
    }
    // No step names --pwdSalt, so the salt from the first call must have survived all of them.
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), s.mPwdSalt);
}

TEST(StackProperties, SecretsAreRemovedFromWhatLeavesTheStack) {
    EXPECT_EQ("", sl::RemoveSecretProperties(""));
    const std::string plain = " --SetOutBandwidth 1 2 3 --certificateFile \"/run/x.cer\" ";
    EXPECT_EQ(plain, sl::RemoveSecretProperties(plain)) << "nothing to remove: unchanged";
    const std::string text = sl::RemoveSecretProperties(
        " --pwdDevKey \"00112233445566778899AABBCCDDEEFF\" --netLayerCryptoKey \"00112233445566778899AABBCCDDEEFF\" "
        "--netLayerIV \"0011223344556677\" --pwdSalt \"0011223344556677\" --passwordRequired \"1\" "
        "--certificateFile \"/run/x.cer\" ");
    // The whole text is compared, blanks included: the key, IV and salt options go together with
    // their values, while --passwordRequired and --certificateFile stay.
    EXPECT_EQ(" --passwordRequired \"1\"  --certificateFile \"/run/x.cer\" ", text);
}
