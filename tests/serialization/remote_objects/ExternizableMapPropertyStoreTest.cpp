// The reflected property store: its record, storing and announcing through
// both faces, what its written content holds, and the write rule for peers.

#include <cstring>

#include "remote_objects/ExternizableMapPropertyStore.h"
#include "ExternizableProbes.h"
#include "LogCapture.h"
#include "../reflection/RecordingMessage.h"

using hx::smart_ptr::Ptr;
using sl::ExternizableMapPropertyStore;
using sl::TypeInfo;
using sl_test::ExternizableTest;
using sl_test::FromChannel;
using sl_test::InvokedNames;

namespace {

// Exercises a key-value store by two routes: the typed SetPropertyAs and GetPropertyAs calls,
// which answer with a bool and take a force flag, and the reflected setters, which a message can
// invoke by name. Each test builds its own store, while the fixture supplies the per-thread
// context behind the message count and the requesting channel. A write is judged by its effects:
// the stored value, the static call counters, the invoked signal, the serialized text or a log
// line. The prefix of a name decides whether a write passes without force or from a peer.
const char kPauseScreen[] = "public:misc_settings:PauseScreenName";

std::string StringOf(const ExternizableMapPropertyStore& store, const std::string& name) {
    std::string value;
    return store.GetPropertyAsString(name, value, true) ? value : std::string("<none>");
}

}  // namespace

TEST_F(ExternizableTest, PropertyStoreRecord) {
    const TypeInfo* record;
    {
        // Opened before the record is requested, so that a warning raised by that call is caught.
        hx_test::LogCapture log(hx::LogWarning);
        record = ExternizableMapPropertyStore::GetStaticTypeInfo();
        EXPECT_EQ(log.Find("has not a unique adress"), -1) << log.Text();
    }
    EXPECT_EQ(record->mScope, "sl");
    EXPECT_EQ(record->mCppName, "ExternizableMapPropertyStore");
    EXPECT_EQ(record->mXmlName, "ExternizableMapPropertyStore");
    EXPECT_EQ(record->mTypeTraits, TypeInfo::IS_CLASS);
    ASSERT_NE(record->mClassVersion, nullptr);
    EXPECT_EQ(record->mClassVersion->mType, 64u);
    EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(record->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    ASSERT_NE(record->mCreateFunc, nullptr);
    // The create function returns the base type; the cast below shows which class was really
    // built.
    Ptr<sl::IExternizable> made(record->mCreateFunc("", false));
    EXPECT_NE(dynamic_cast<ExternizableMapPropertyStore*>(made.get()), nullptr);

    const std::string doc = record->mAnnotations.at(TypeInfo::ClassDocAnnotation);
    EXPECT_EQ(doc.size(), 167u);
    // Sizes count bytes, and each umlaut is a single byte here: 30 + 1 + 46 = 77. The literal is
    // split after \xDC because the following "be" would otherwise be read as more hex digits of
    // the escape.
    EXPECT_EQ(doc.substr(0, 77),
              "Property Store zum Speichern, \xDC"
              "bertragen und Auslesen von Key-Value Paaren. \n");
    EXPECT_EQ(doc.substr(doc.size() - 10), "\xFC"
                                           "bertragen");

    // Listed in the order of the record's method list, since the loop compares by index; the size
    // check ahead of it keeps index 3 valid.
    const struct {
        const char* name;
        int attributes;
    } methods[] = {{"SetStringProperty", 8}, {"SetIntProperty", 8}, {"OnSetStringProperty", 1}, {"OnSetIntProperty", 1}};
    ASSERT_EQ(record->mMethodList.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record->mMethodList[i]->mFuncName, methods[i].name);
        EXPECT_EQ(record->mMethodList[i]->mAttributes, methods[i].attributes) << methods[i].name;
        EXPECT_EQ(record->mMethodList[i]->mSharedSection, TypeInfo::cDefaultSharedSectionName);
    }
    // Each event body is found by its own address.
    auto onString = &ExternizableMapPropertyStore::OnSetStringProperty;
    auto onInt = &ExternizableMapPropertyStore::OnSetIntProperty;
    // The lookup gets the member pointer as raw bytes plus a size, so two event bodies sharing one
    // address could not be told apart.
    EXPECT_EQ(record->GetMethodNameHelper(&onString, sizeof(onString)), "OnSetStringProperty");
    EXPECT_EQ(record->GetMethodNameHelper(&onInt, sizeof(onInt)), "OnSetIntProperty");

    ASSERT_EQ(record->mPropertyList.size(), 2u);
    EXPECT_EQ(record->mPropertyList[0]->mName, "mStringProperties");
    EXPECT_EQ(record->mPropertyList[0]->mType->mXmlName, "sl:dict[xs:string,xs:string]");
    EXPECT_EQ(record->mPropertyList[1]->mName, "mIntProperties");
    EXPECT_EQ(record->mPropertyList[1]->mType->mXmlName, "sl:dict[xs:string,xs:int]");
}

TEST_F(ExternizableTest, PropertyStoreKeepsThePauseScreenName) {
    ExternizableMapPropertyStore store;
    hx::configuration::PropertyStoreInterface& face = store;
    // Force is needed to write a "public:" name, whereas the read below succeeds without it.
    EXPECT_TRUE(face.SetPropertyAsString(kPauseScreen, "StandardPauseScreen", true));
    std::string value;
    EXPECT_TRUE(face.GetPropertyAsString(kPauseScreen, value, false));
    EXPECT_EQ(value, "StandardPauseScreen");
}

TEST_F(ExternizableTest, PropertyStoreWithoutServerStoresCountsAndSignals) {
    ExternizableMapPropertyStore store;
    ASSERT_FALSE(store.GetRpcServer());
    InvokedNames invoked(store);
    // The counters are static and shared by all stores in the process, so only their growth by one
    // is compared.
    const unsigned long strings = ExternizableMapPropertyStore::gOnSetStringPropertyCalls;
    const unsigned long ints = ExternizableMapPropertyStore::gOnSetIntPropertyCalls;
    const std::size_t messages = Context().mOutgoingMessages.size();

    EXPECT_TRUE(store.SetPropertyAsString("public_wr:a", "x", false));
    EXPECT_EQ(ExternizableMapPropertyStore::gOnSetStringPropertyCalls, strings + 1);
    EXPECT_TRUE(store.SetPropertyAsInt("public_wr:n", 5, false));
    EXPECT_EQ(ExternizableMapPropertyStore::gOnSetIntPropertyCalls, ints + 1);
    // The reflected setters take no flag and return nothing; called in process they accept names
    // without a prefix.
    store.SetStringProperty("b", "y");
    store.SetIntProperty("m", 6);

    EXPECT_EQ(StringOf(store, "public_wr:a"), "x");
    EXPECT_EQ(StringOf(store, "b"), "y");
    std::int32_t number = 0;
    EXPECT_TRUE(store.GetPropertyAsInt("m", number, true));
    EXPECT_EQ(number, 6);
    const auto calls = invoked.Calls();
    // Four writes give four signals, whichever route was used, and the signal carries the name of
    // the event, not of the setter.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].second, "OnSetStringProperty");
    EXPECT_EQ(calls[1].second, "OnSetIntProperty");
    EXPECT_EQ(calls[0].first, &store);
    EXPECT_EQ(Context().mOutgoingMessages.size(), messages) << "no message was borrowed to send";
}

TEST_F(ExternizableTest, PropertyStoreFaceHonoursTheForceFlag) {
    ExternizableMapPropertyStore store;
    InvokedNames invoked(store);
    // Neither "public:" nor a missing prefix permits an unforced write, for strings or integers.
    // The same two string names are accepted below once the flag is true.
    EXPECT_FALSE(store.SetPropertyAsString("public:read_only", "x", false));
    EXPECT_FALSE(store.SetPropertyAsString("unprefixed", "x", false));
    EXPECT_FALSE(store.SetPropertyAsInt("public:n", 1, false));
    EXPECT_TRUE(invoked.Calls().empty()) << "a refused write is not announced";
    EXPECT_EQ(StringOf(store, "public:read_only"), "<none>");
    EXPECT_TRUE(store.SetPropertyAsString("public:read_only", "x", true));
    EXPECT_TRUE(store.SetPropertyAsString("unprefixed", "x", true));
    EXPECT_EQ(StringOf(store, "unprefixed"), "x");
}

TEST_F(ExternizableTest, PropertyStorePeersWriteOnlyPublicWritableNames) {
    const struct {
        const char* method;
        const char* name;
        bool written;
    } cases[] = {
        {"SetStringProperty", "public_wr:a", true}, {"SetStringProperty", "local_wr:a", false},
        {"SetStringProperty", "special:a", false},  {"SetStringProperty", "public:a", false},
        {"SetStringProperty", "plain", false},      {"SetIntProperty", "public_wr:n", true},
        {"SetIntProperty", "local_wr:n", false},
    };
    for (const auto& c : cases) {
        // Store, log and message are new for each case, so an earlier write or warning cannot
        // satisfy a later check.
        ExternizableMapPropertyStore store;
        hx_test::LogCapture log(hx::LogWarning);
        sl_test::RecordingMessage message;
        // Fed in argument order, name then value. "7" suits both setters, as it is valid text and
        // also parses as an integer.
        message.Feed({c.name, "7"});
        {
            // With a channel on the requesting stack the setter takes the call as a peer's. The
            // scope pops it again before the store is read.
            FromChannel peer(3);
            // A refused write still returns NoError, so refusal shows only in the missing value
            // and the log.
            EXPECT_EQ(store.LocalInvoke(c.method, message), hx::NoError);
        }
        std::string text;
        std::int32_t number = 0;
        // A case may use either setter, so both value types are tried.
        const bool stored = store.GetPropertyAsString(c.name, text, true) || store.GetPropertyAsInt(c.name, number, true);
        EXPECT_EQ(stored, c.written) << c.method << " " << c.name;
        const std::string refused = "refused a peer's write of the property '" + std::string(c.name) + "'";
        if (c.written)
            EXPECT_EQ(log.Find("refused a peer's write"), -1) << log.Text();
        else
            EXPECT_TRUE(log.WaitFor(refused)) << log.Text();
    }
    // In process the reflected setter writes any name.
    ExternizableMapPropertyStore store;
    sl_test::RecordingMessage message;
    message.Feed({"local_wr:a", "v"});
    EXPECT_EQ(store.LocalInvoke("SetStringProperty", message), hx::NoError);
    EXPECT_EQ(StringOf(store, "local_wr:a"), "v");
}

TEST_F(ExternizableTest, PropertyStoreWritesItsTwoMapsAndNoPointers) {
    ExternizableMapPropertyStore store;
    int target = 0;
    // The name is publicly writable, so its absence from the written text comes from the value
    // being a pointer and not from its prefix.
    ASSERT_TRUE(store.SetPropertyAsPointer("public_wr:p", &target, true));
    store.SetStringProperty("public_wr:s", "text");
    store.SetIntProperty("public_wr:i", 42);
    sl_test::RecordingMessage message;
    store.Serialize(message);
    const std::string written = message.Joined();
    EXPECT_NE(written.find("sl:dict[xs:string,xs:string]"), std::string::npos) << written;
    EXPECT_NE(written.find("text"), std::string::npos) << written;
    EXPECT_NE(written.find("SignedInt 42"), std::string::npos) << written;
    EXPECT_EQ(written.find("public_wr:p"), std::string::npos) << written;
    void* pointer = nullptr;
    // Serializing leaves the pointer entry in the store untouched.
    EXPECT_TRUE(store.GetPropertyAsPointer("public_wr:p", pointer, true));
    EXPECT_EQ(pointer, &target);
}
