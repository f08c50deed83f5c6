// The handshake's messages: hello, session-id pair encoding, client key
// block, reason codes, encrypted messages and the bounds of every body.
#include <gtest/gtest.h>

#include "layers/AuthenticationFraming.h"
#include "layers/EncryptionLayer.h"
#include "FullLog.h"
#include "LogCapture.h"

using namespace sl::auth;
typedef std::vector<std::uint8_t> Bytes;

namespace {
// Goes through std::string, not a C string, so zero bytes inside a built message, such as the high
// byte of a length, are kept.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Two bytes, low byte first: u16(5) gives 05 00. The braces list the characters one by one, so a
// zero byte stays in the string.
std::string u16(std::uint16_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
}  // namespace

TEST(AuthenticationFraming, HelloSessionIdsAndTheClientKeyBlock) {
    EXPECT_EQ("client_hello_00005", ClientHello());
    // In order: seven digits, nine digits, a letter among eight, nothing, and a space in a text of
    // the right length.
    for (const char* bad : {"1234567", "123456789", "1234a678", "", "12 45678"}) EXPECT_FALSE(IsValidSessionId(bad));
    EXPECT_TRUE(IsValidSessionId("00000000"));

    // Each pair keeps its first digit and replaces the second by the difference to the first,
    // modulo 10: 12 becomes 1 and 2-1=1, so "11".
    EXPECT_EQ("11315171", EncodeSessionIdPairs("12345678"));
    EXPECT_EQ("12345678", DecodeSessionIdPairs("11315171"));
    // The differences wrap here: 97 gives 9 and 7-9=-2, which is 8, while 55 gives 5 and 0.
    EXPECT_EQ("98785030", EncodeSessionIdPairs("97755533"));
    for (const char* id : {"90817263", "00000000", "99999999", "10293847"})
        EXPECT_EQ(id, DecodeSessionIdPairs(EncodeSessionIdPairs(id)));

    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint8_t iv[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const Bytes block = ClientKeyBlock("12345678", key, iv);
    // 8 encoded id digits, a 2-byte length, the 16-byte key, a 2-byte length and the 8-byte IV.
    ASSERT_EQ(36u, block.size());
    EXPECT_EQ("11315171", std::string(block.begin(), block.begin() + 8));
    EXPECT_EQ(16, block[8] | (block[9] << 8));
    EXPECT_EQ(Bytes(key, key + 16), Bytes(block.begin() + 10, block.begin() + 26));
    EXPECT_EQ(8, block[26] | (block[27] << 8));
    EXPECT_EQ(Bytes(iv, iv + 8), Bytes(block.begin() + 28, block.end()));
}

TEST(AuthenticationFraming, ReasonCodesMapToErrorsAndLogLines) {
    // A null line means that the log must not mention a reason code at all.
    const struct {
        const char* body;
        hx::ErrorID error;
        const char* line;
    } cases[] = {
        {"00007", hx::sl_WrongID, "Failure reason code : 7, server does not know this sessionID!!"},
        {"00006", hx::sl_ArchaicProtocollType, "Failure reason code : 6, archaic protocol version!!"},
        {"00011", hx::sl_FixedSessionIdAlreadyInUse, "Failure reason code : 11, Fixed Session Id requested"},
        {"42", hx::sl_ConnectionRefused, "Unknown reason code : 42"},
        {"-0003", hx::sl_ConnectionRefused, "Unknown reason code : -3"},
        {"xx", hx::sl_ConnectionRefused, "Unknown reason code : -1"},
        {"00000", hx::sl_ConnectionRefused, nullptr},
    };
    for (const auto& c : cases) {
        hx_test::LogCapture log;
        // Six letters and two tag bytes put the code at offset 8, the offset given to the parser.
        const Bytes body = B(std::string("failed") + "??" + c.body);
        EXPECT_EQ(c.error, getErrorByReason(ParseReasonCode(body, 8))) << c.body;
        // The marker is logged after the lines under test, so once it arrives a line that is still
        // absent was never written.
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        if (c.line) EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
        else EXPECT_EQ(std::string::npos, log.Text().find("reason code")) << log.Text();
    }
    // Five bytes end before offset 8; the result is the same -1 that a code without digits gives.
    EXPECT_EQ(-1, ParseReasonCode(B("short"), 8));
}

TEST(AuthenticationFraming, BodiesAreReadWithinTheirBounds) {
    std::string name;
    ASSERT_TRUE(ParseAccept(B("accept" + u16(5) + "srv01"), name));
    EXPECT_EQ("srv01", name);
    EXPECT_FALSE(ParseAccept(B("accept" + u16(6) + "srv01"), name)) << "length past the body";
    EXPECT_FALSE(ParseAccept(B("acce"), name));

    Bytes iv;
    std::string options;
    ASSERT_TRUE(ParseAuthok(B("authok" + u16(8) + "IVIVIVIV" + u16(8) + " --a \"1\""), iv, options));
    EXPECT_EQ(B("IVIVIVIV"), iv);
    EXPECT_EQ(" --a \"1\"", options);
    // A field of ten bytes is accepted, and the option length must be looked for behind all ten:
    // read after eight, "xx" would be taken as a length far past the body.
    ASSERT_TRUE(ParseAuthok(B("authok" + u16(10) + "IVIVIVIVxx" + u16(0)), iv, options));
    EXPECT_EQ("", options);
    EXPECT_FALSE(ParseAuthok(B("authok" + u16(7) + "IVIVIVI" + u16(0)), iv, options)) << "IV field too short";
    EXPECT_FALSE(ParseAuthok(B("authok" + u16(8) + "IVIVIVIV" + u16(0xFFFF) + "x"), iv, options));
    EXPECT_FALSE(ParseAuthok(B("authok" + u16(8) + "IVIVIVIV"), iv, options)) << "no option length";

    ASSERT_TRUE(ParseAuthgo(B("authgo" + u16(8) + "12345678"), iv));
    EXPECT_EQ(B("12345678"), iv);
    EXPECT_FALSE(ParseAuthgo(B("authgo" + u16(40) + "12345678"), iv));

    Bytes challenge, salt;
    // The salt field may be longer than eight bytes; the first eight are kept.
    ASSERT_TRUE(ParsePwdreq(B("pwdreq" + u16(20) + std::string(20, 'c') + u16(10) + "saltSALT!!"), challenge, salt));
    EXPECT_EQ(20u, challenge.size());
    EXPECT_EQ(B("saltSALT"), salt);
    // A challenge of 21 swallows the low byte of the salt length, so the next two bytes, 00 and
    // 's', would read as 0x7300, far more than is left.
    EXPECT_FALSE(ParsePwdreq(B("pwdreq" + u16(21) + std::string(20, 'c') + u16(8) + "saltSALT"), challenge, salt));
    EXPECT_FALSE(ParsePwdreq(B("pwdreq" + u16(20) + std::string(20, 'c') + u16(4) + "salt"), challenge, salt));
}

TEST(AuthenticationFraming, MessagesOptionsAndTheOptionsThisStackMakesItself) {
    sl::EncryptionHelper sender, receiver;
    // Both helpers start from the same key and IV, and the receiver decodes the records in the
    // order in which they were encoded.
    const Bytes key(16, 7), iv(8, 9);
    ASSERT_TRUE(sl::encryption::KeyHelper(sender, key, iv));
    ASSERT_TRUE(sl::encryption::KeyHelper(receiver, key, iv));

    hx::mem::MemoryAtomList wire;
    ASSERT_TRUE(EncodeMessage(sender, Bytes(), wire));
    EXPECT_EQ(8u, wire.size()) << "the empty record is one header block";
    const Bytes body = PasswordBody(Bytes(24, 0x55));
    EXPECT_EQ(26u, body.size());
    ASSERT_TRUE(EncodeMessage(sender, body, wire));
    // The 26-byte body is padded to 32, the next multiple of 8, and gets an 8-byte header; the
    // first 8 bytes are the empty record still waiting in the list.
    EXPECT_EQ(8u + 40u, wire.size()) << "a 24-byte proof makes a 40-byte message";

    // Starts at a value that no record here has, so the 0 below must come from the decoder.
    std::uint32_t l = 99;
    ASSERT_EQ(hx::NoError, sl::encryption::DecodeHeader(receiver, wire, l, kMaxBody, true));
    EXPECT_EQ(0u, l);
    ASSERT_EQ(hx::NoError, sl::encryption::DecodeHeader(receiver, wire, l, kMaxBody, true));
    // The header carries the padded length; decoding the payload takes the 6 padding bytes off
    // again.
    EXPECT_EQ(32u, l);
    hx::mem::MemoryAtomList plain;
    ASSERT_EQ(hx::NoError, sl::encryption::DecodePayload(receiver, wire, l, plain));
    EXPECT_EQ(26u, plain.size());

    // Each option has a space on both sides, hence two between neighbours, and an empty value
    // keeps its quotes.
    EXPECT_EQ(" --netLayerCryptoKey \"00FF\"  --netLayerIV \"\" ",
              OptionText({{"netLayerCryptoKey", HexUpper(Bytes{0, 255}.data(), 2)}, {"netLayerIV", ""}}));
    const std::string stripped = StripOwnOptions(
        " --certificateFile \"/tmp/x.cer\" --keep \"1\" --netLayerCryptoKey \"00\" --netLayerIV \"00\" --pwdDevKey "
        "\"00\" --pwdSalt \"00\" --passwordRequired \"1\" --SessionId \"1\" --serverName \"s\" --also \"two\" ");
    // Foreign options survive in their order with their values; two spaces remain where the run
    // between them was cut out.
    EXPECT_EQ(" --keep \"1\"  --also \"two\" ", stripped);
}

TEST(AuthenticationFraming, AKeyMessageWithoutAServerKeyIsRefusedAndNothingIsWritten) {
    // No certificate was loaded into this helper, so there is no public key to encrypt the block
    // with.
    sl::EncryptionHelper helper;
    hx::mem::MemoryAtomList out;
    EXPECT_EQ(hx::sl_ServerCertificateCorrupted, ClientKeyMessage(helper, "12345678", out));
    EXPECT_EQ(0u, out.size());
}
