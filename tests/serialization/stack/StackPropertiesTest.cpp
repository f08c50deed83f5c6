// The stack's own options of a property string, and what leaves the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "layers/AuthenticationLayer.h"
#include "stack/BottomStack.h"
#include "layers/EncryptionLayer.h"
#include "local_channel/LocalConnectionLayer.h"
#include "network/NetworkLayer.h"
#include "stack/StackProperties.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "command_line/CommandLineInterface.h"

namespace {
typedef std::vector<std::uint8_t> KeyBytes;
typedef hx::commandLineInterface::CommandList Commands;
}

// One settings object goes through the whole test, so each call starts from what the earlier ones
// left. The key is given as hexadecimal text, two digits to a byte.
TEST(StackProperties, TheStacksOptionsAreTakenAndBadValuesKeepTheOldOnes) {
    sl::CONNECTION_SETTINGS s;
    sl::processProperties(" --passwordRequired 1 --pwdDevKey \"00112233445566778899AABBCCDDEEFF\" "
                          "--pwdSalt \"0102030405060708\" ",
                          s);
    EXPECT_TRUE(s.passwordRequired);
    EXPECT_EQ(16u, s.pwdDevKey.size());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((KeyBytes{1, 2, 3, 4, 5, 6, 7, 8}), s.pwdSalt);

    // The required and key columns hold the state after the step, not what the step itself sets,
    // so the order of the rows matters. The first row replaces the 16-byte key with two bytes, and
    // the later rows must leave those two in place.
    const struct {
        const char* text;
        bool required;
        KeyBytes key;
    } steps[] = {
        {" --pwdDevKey \"aabb\" ", true, KeyBytes{0xAA, 0xBB}},  // lower case; a shorter key shrinks it
        {" --pwdDevKey \"\" ", true, KeyBytes{0xAA, 0xBB}},      // empty: unchanged
        {" --pwdDevKey \"AXBB\" ", true, KeyBytes{0xAA, 0xBB}},  // not hexadecimal: unchanged
        {" --pwdDevKey \"ABC\" ", true, KeyBytes{0xAA, 0xBB}},   // odd length: unchanged
        {" --passwordRequired 0 ", false, KeyBytes{0xAA, 0xBB}},
        {" --other \"1\" ", false, KeyBytes{0xAA, 0xBB}},        // absent flag: unchanged
        {"", false, KeyBytes{0xAA, 0xBB}},
    };
    for (const auto& step : steps) {
        sl::processProperties(step.text, s);
        EXPECT_EQ(step.required, s.passwordRequired) << step.text;
        EXPECT_EQ(step.key, s.pwdDevKey) << step.text;
    }
    // No step names the salt, so the value from the first call must have survived them all.
    EXPECT_EQ((KeyBytes{1, 2, 3, 4, 5, 6, 7, 8}), s.pwdSalt);
}

TEST(StackProperties, SecretsAreRemovedFromWhatLeavesTheStack) {
    EXPECT_EQ("", sl::RemoveSecretProperties(""));
    // The whole string is compared, so even the spacing, the quotes and an option with several
    // values must come back as they were.
    const std::string plain = " --SetOutBandwidth 1 2 3 --certificateFile \"/run/x.cer\" ";
    EXPECT_EQ(plain, sl::RemoveSecretProperties(plain)) << "nothing to remove: unchanged";
    const std::string text = sl::RemoveSecretProperties(
        " --pwdDevKey \"00112233445566778899AABBCCDDEEFF\" --netLayerCryptoKey \"00112233445566778899AABBCCDDEEFF\" "
        "--netLayerIV \"0011223344556677\" --pwdSalt \"0011223344556677\" --passwordRequired \"1\" "
        "--certificateFile \"/run/x.cer\" ");
    // Each kept option brings its own leading and trailing space, hence the two spaces where they
    // meet. That a password is required is not treated as a secret; the keys, the IV and the salt
    // are.
    EXPECT_EQ(" --passwordRequired \"1\"  --certificateFile \"/run/x.cer\" ", text);
}

// A rebuilt option text reads back as the text it came from: the same
// options with the same values, never a value turned into an option. An
// option whose value neither quotes nor a bare word can carry is dropped.
TEST(StackProperties, RebuiltOptionTextsReadBackExactlyAndNoValueBecomesAnOption) {
    // In the first row the bare value of --a ends in a backslash. Written back as "b\" it would
    // escape its own closing quote, and the key name quoted inside --c would then read as an
    // option. In the row that drops a, the value has a space, so it cannot stand bare, and ends in
    // a backslash, so it cannot be quoted.
    const struct {
        std::string text;
        std::vector<std::string> dropped;
    } cases[] = {
        {"--serverName s --a b\\ --c \" --netLayerCryptoKey 00112233445566778899AABBCCDDEEFF --z \"", {}},
        {" --a \"x\\\"y\" --b \"\" --c \"--netLayerIV 00\" --d -- --e ", {}},
        {" --a b\\\\ --c \"d\\\"\" --e \"f\\\"\\\\g\" ", {}},
        {" --a \"x#y\" --b \"p//q /*r*/\" --c \"1,2;3(4)+5|6=7\t8\" --d \"two\nlines\" ", {}},
        {" -ab c --d \"-e\" ", {}},
        {" --keep 1 --a \"b c\\", {"a"}},
        {" --keep \"1\" --a \"x\\\"", {}},
    };
    for (const auto& c : cases) {
        Commands expected;
        // The expectation is the reader's own view of the original text, less the options listed
        // as dropped.
        for (const auto& command : sl::ReadOptions(c.text)) {
            if (std::find(c.dropped.begin(), c.dropped.end(), command.first) == c.dropped.end())
                expected.push_back(command);
        }
        // The added option gives the call something to remove, so the text has to be rebuilt; a
        // text returned untouched would prove nothing.
        const std::string rebuilt = sl::RemoveOptions("--gone 1 " + c.text, {"gone"});
        // Parsed options are compared rather than texts, since a rebuild may change spacing and
        // quoting.
        EXPECT_EQ(expected, sl::ReadOptions(rebuilt)) << c.text << "\n -> " << rebuilt;
    }
}

// The server's options cannot plant a key for the encryption layer, nor
// carry a password key out of the stack.
TEST(StackProperties, AServersValueEndingInABackslashPlantsNoOption) {
    const std::string server =
        "--serverName s --a b\\ --c \" --netLayerCryptoKey 00112233445566778899AABBCCDDEEFF --z \"";
    KeyBytes key, iv;
    // The output of the first step is the input of the second, so the key name inside the value of
    // --c must still be plain value text after stripping.
    sl::encryption::TakeKeyProperties(sl::auth::StripOwnOptions(server), key, iv);
    EXPECT_TRUE(key.empty());

    // The IV is a real option that gets removed, which forces the rest to be rewritten around the
    // value ending in a backslash.
    const std::string secret = " --netLayerIV \"0011223344556677\" --a b\\ --c \" --pwdDevKey "
                               "00112233445566778899AABBCCDDEEFF --z \" ";
    for (const auto& command : sl::ReadOptions(sl::RemoveSecretProperties(secret)))
        EXPECT_NE(command.first, "pwdDevKey") << sl::RemoveSecretProperties(secret);
    // The same text also goes through the settings parser; a fresh object is used so that a key
    // found in it could only come from this text.
    sl::CONNECTION_SETTINGS s;
    sl::processProperties(sl::RemoveSecretProperties(secret), s);
    EXPECT_TRUE(s.pwdDevKey.empty());
}

namespace {

// What mPropertiesSignal delivered, with the delivering thread.
struct PropertySlot : hx::delegate::comfort::CallBack {
    // Disconnects before the vectors go away. In the test each slot is declared after its stack
    // and so is destroyed first, while the signal still exists.
    ~PropertySlot() { disconnect_all(); }
    // Takes no lock, as the test expects delivery on the calling thread. The two vectors grow
    // together, so the same index in both belongs to one delivery.
    void On(std::string text, sl::ControlConnector*) {
        texts.push_back(text);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
};

typedef sl::BottomStack<sl::LocalConnectionLayer> LocalStack;
// Differs from DirectStack only in the bottom layer, so a different result for SetProperties comes
// from the transport.
typedef sl::BottomStack<sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer>>> EncryptedNetworkStack;
typedef sl::BottomStack<sl::EncryptionLayer<sl::AuthenticationLayer<sl::TcpIpDirectLayer_w_Select>>> DirectStack;

}  // namespace

TEST(StackProperties, ChainsOverTheDirectTransportsTakeAStringAsIfTheirTransportReportedIt) {
    hx::smart_ptr::Ptr<LocalStack> local(new LocalStack);
    PropertySlot slot;
    local->mPropertiesSignal.connect(&slot, &PropertySlot::On);
    std::string text = " --pwdSalt \"0102030405060708\" --passwordRequired 1 ";
    local->SetProperties(text);
    std::string empty;
    local->SetProperties(empty);
    // Two deliveries mean that the empty string was signalled too. The assertion stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(2u, slot.texts.size());
    // The value was passed bare and comes out quoted, because removing the salt rebuilds the text.
    EXPECT_EQ(" --passwordRequired \"1\" ", slot.texts[0]) << "the salt stays inside the stack";
    EXPECT_EQ("", slot.texts[1]);
    EXPECT_EQ(std::this_thread::get_id(), slot.threads[0]) << "emitted on the calling thread";
    EXPECT_EQ((KeyBytes{1, 2, 3, 4, 5, 6, 7, 8}), local->GetConnectionSettings().pwdSalt);
    EXPECT_TRUE(local->GetConnectionSettings().passwordRequired);
    std::string asked = " --x 1 ";
    local->GetProperties(asked);
    EXPECT_EQ(" --x 1 ", asked);

    // Over the TCP transport the encryption layer takes its options on the
    // way; the stack keeps them to itself.
    hx::smart_ptr::Ptr<DirectStack> direct(new DirectStack);
    PropertySlot directSlot;
    direct->mPropertiesSignal.connect(&directSlot, &PropertySlot::On);
    std::string keys = " --netLayerIV \"0011223344556677\" --pwdSalt \"0A0B0C0D0E0F1011\" --colour \"red\" ";
    direct->SetProperties(keys);
    ASSERT_EQ(1u, directSlot.texts.size());
    // An option that the chain does not know is passed on, while the IV and the salt are held
    // back.
    EXPECT_EQ(" --colour \"red\" ", directSlot.texts[0]);
    // The salt's digits are hexadecimal: 0A is 10 and the last byte, 11, is 17.
    EXPECT_EQ((KeyBytes{10, 11, 12, 13, 14, 15, 16, 17}), direct->GetConnectionSettings().pwdSalt);

    // The system's chain (over the network layer) does nothing.
    hx::smart_ptr::Ptr<EncryptedNetworkStack> system(new EncryptedNetworkStack);
    PropertySlot systemSlot;
    system->mPropertiesSignal.connect(&systemSlot, &PropertySlot::On);
    system->SetProperties(text);
    std::string unchanged = " --y 2 ";
    system->GetProperties(unchanged);
    // Both effects seen on the other chains must be missing here: no signal is emitted and no
    // setting is stored.
    EXPECT_TRUE(systemSlot.texts.empty());
    EXPECT_TRUE(system->GetConnectionSettings().pwdSalt.empty());
    EXPECT_EQ(" --y 2 ", unchanged);
}
