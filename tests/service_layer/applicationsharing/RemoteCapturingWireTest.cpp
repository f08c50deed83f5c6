// Remote capturing on the wire: the reflection records of the interface,
// the client, the server and the shared bitmap, and what their arguments
// look like written and read back through the XML message.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ClassVersion.h"
#include "LogCapture.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"
#include "applicationsharing/SharedBitmapReference.h"
#include "RemoteCapturingFixtures.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::SharedBitmapReference;
using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingRMI;
using service_layer::RemoteSystemCapturingServer;
using sl::MethodInfo;
using sl::RpcProperty;
using sl::XmlMessage;

// Returns the message part of the packet as one string, so tests can search and alter the XML. An
// empty part skips the copy and gives an empty string.
std::string Text(XmlMessage& message) {
    const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    std::string out(packet->mMessagePart.size(), '\0');
    if (!out.empty()) packet->mMessagePart.copy(&out[0]);
    return out;
}

// Writes value through the same RpcProperty code that is used for call arguments, so the text is
// what the wire would carry.
template <class T>
std::string WriteText(const T& value) {
    XmlMessage message;
    RpcProperty<T>::Serialize(message, &value);
    return Text(message);
}

// The counterpart of WriteText. The repository maps class names to type records and is needed when
// the text describes an object to be created. Plain values, containers and a null reference are
// read without one.
template <class T>
T ReadText(const std::string& text, const Ptr<sl::TypeRepository>& repository = nullptr) {
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather());
    packet->mMessagePart.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    XmlMessage message(*packet);
    message.SetTypeRepository(repository);
    // Starts from an empty value, so a pointer that the text does not fill stays null instead of
    // undefined.
    T value{};
    RpcProperty<T>::Deserialize(&value, message);
    return value;
}

class RemoteCapturingWireTest : public ::testing::Test {
protected:
    void SetUp() override { sl::SerializationContext::Init(); }
};

TEST_F(RemoteCapturingWireTest, ClassRecordsCarryTheReflectedVersion) {
    // The base is compared by address, so each class has to share the one record of its parent and
    // not merely a record of the same name.
    const struct {
        const sl::TypeInfo* record;
        const char* name;
        const sl::TypeInfo* base;
    } cases[] = {
        {RemoteSystemCapturingRMI::GetStaticTypeInfo(), "RemoteSystemCapturingRMI", sl::IExternizable::GetStaticTypeInfo()},
        {RemoteSystemCapturingClient::GetStaticTypeInfo(), "RemoteSystemCapturingClient",
         RemoteSystemCapturingRMI::GetStaticTypeInfo()},
        {RemoteSystemCapturingServer::GetStaticTypeInfo(), "RemoteSystemCapturingServer",
         RemoteSystemCapturingRMI::GetStaticTypeInfo()},
        {SharedBitmapReference::GetStaticTypeInfo(), "SharedBitmapReference", sl::IExternizable::GetStaticTypeInfo()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.record->mClassVersion, nullptr);
        EXPECT_EQ(c.record->mCppName, c.name);
        EXPECT_EQ(c.record->mClassVersion->mType, sl::ClassVersion::TYPE_REFLECTED_CLASS);
        // The class id is derived from the name, so renaming a class would change its id on the
        // wire as well.
        EXPECT_EQ(c.record->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf(c.name));
        EXPECT_EQ(c.record->mClassVersion->mVersion[0], 1);
        EXPECT_EQ(c.record->mClassVersion->mVersion[1], 29);
        EXPECT_EQ(c.record->mClassVersion->mCompatibleVersion[1], 29);
        EXPECT_EQ(c.record->mBaseClass, c.base);
        ASSERT_NE(c.record->mCreateFunc, nullptr);
        // Reading an object goes through this function. The instance it makes must report the very
        // record it was made from, or writing it again would describe another class.
        Ptr<sl::IExternizable> made(c.record->mCreateFunc(std::string(), false));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetTypeInfo(), c.record);
    }
    // The client declares no methods itself. The ones it answers to stand in the record of its
    // base, RemoteSystemCapturingRMI.
    EXPECT_TRUE(RemoteSystemCapturingClient::GetStaticTypeInfo()->mMethodList.empty());
}

TEST_F(RemoteCapturingWireTest, MethodsStandInSlotOrderWithTheirFlags) {
    // Compared index by index, because the position of a method is part of the contract. A method
    // put in the middle would shift those behind it and fail here. The Request methods carry 2 and
    // the On methods carry 4.
    const std::vector<std::pair<std::string, int>> expected = {
        {"RequestChangedWindowRegions", 2}, {"OnChangedWindowRegions", 4},
        {"RequestWindowRegionContent", 2},  {"OnWindowRegionContent", 4},
        {"RequestTriggerCapturing", 2},     {"RequestResetChangedWindowRegion", 2},
        {"RequestRegisterCapturingRegion", 2}, {"RequestResetCapturingRegion", 2},
        {"RequestResetCapturingRegions", 2}};
    const sl::TypeInfo* rmi = RemoteSystemCapturingRMI::GetStaticTypeInfo();
    // Must stop the test on a mismatch, as the loop and the fixed indices below would otherwise
    // read past the end of the list.
    ASSERT_EQ(rmi->mMethodList.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rmi->mMethodList[i]->mFuncName, expected[i].first);
        EXPECT_EQ(rmi->mMethodList[i]->mAttributes, expected[i].second) << expected[i].first;
        EXPECT_EQ(rmi->mMethodList[i]->mSharedSection, sl::TypeInfo::cDefaultSharedSectionName);
    }
    // Index 2 is RequestWindowRegionContent. Its window id is unsigned in C++ but is described as
    // xs:int, so large ids depend on the round trip checked in ArgumentsRoundTrip.
    const sl::SignatureInfo* content = rmi->mMethodList[2]->mSignature;
    ASSERT_EQ(content->mArguments.size(), 4u);
    EXPECT_EQ(content->mArguments[0]->mXmlName, "sl:Region");
    EXPECT_EQ(content->mArguments[1]->mXmlName, "xs:int");
    EXPECT_EQ(content->mArguments[3]->mXmlName, "xs:boolean");

    const sl::TypeInfo* server = RemoteSystemCapturingServer::GetStaticTypeInfo();
    ASSERT_EQ(server->mMethodList.size(), 2u);
    const MethodInfo* create = server->mMethodList[0];
    EXPECT_EQ(create->mFuncName, "Create");
    EXPECT_EQ(create->mAttributes, MethodInfo::REQUEST);
    // Static, since a caller has no server object yet when it calls Create. The result is
    // described as the interface and not as the server class.
    EXPECT_TRUE(create->mSignature->mIsStatic);
    ASSERT_EQ(create->mSignature->mArguments.size(), 1u);
    EXPECT_EQ(create->mSignature->mArguments[0]->mXmlName, "xs:string");
    EXPECT_EQ(create->mSignature->mResult->mNestedType, rmi);
    EXPECT_EQ(server->mMethodList[1]->mFuncName, "Destroy");
    EXPECT_EQ(server->mMethodList[1]->mAttributes, MethodInfo::REQUEST);
    EXPECT_TRUE(server->mMethodList[1]->mSignature->mArguments.empty());

    const sl::TypeInfo* bitmap = SharedBitmapReference::GetStaticTypeInfo();
    ASSERT_EQ(bitmap->mMethodList.size(), 2u);
    EXPECT_EQ(bitmap->mMethodList[0]->mFuncName, "SetClipping");
    EXPECT_EQ(bitmap->mMethodList[1]->mFuncName, "SetOrigin");
    EXPECT_EQ(bitmap->mMethodList[0]->mAttributes, MethodInfo::EVENT);
    EXPECT_EQ(bitmap->mMethodList[1]->mAttributes, MethodInfo::EVENT);
    std::vector<std::string> members;
    for (const sl::PropertyInfo* p : bitmap->mPropertyList) members.push_back(p->mName);
    EXPECT_EQ(members, (std::vector<std::string>{"mMemName", "m_dimension", "m_hasTransparencyChannel",
                                                 "m_defaultColor", "mProperties"}));
    // Index 3 is m_defaultColor. Its type has no wire form, which is why
    // BufferDescriptionSkipsTheDefaultColour expects an error line on writing and another on
    // reading.
    EXPECT_EQ(bitmap->mPropertyList[3]->mType->mXmlName, "unknown");
}

TEST_F(RemoteCapturingWireTest, ArgumentsRoundTrip) {
    // A list, not a set: the order and the repeated 5 must survive. The last id has its high bit
    // set and must come back unchanged although the text calls the items xs:int.
    const RemoteSystemCapturingRMI::WindowIds ids = {5, 3, 5, 0xFFFFFFFEu};
    const std::string idText = WriteText(ids);
    EXPECT_NE(idText.find("sl:array[xs:int]"), std::string::npos) << idText;
    EXPECT_EQ(ReadText<RemoteSystemCapturingRMI::WindowIds>(idText), ids);

    RemoteSystemCapturingRMI::ChangedRegions regions;
    // Put in as 9, 2, 4 while the text must list 2, 4, 9. Window 4 has an empty region, which must
    // arrive as an entry and not be dropped.
    regions[9] = hx::Region(hx::Rect(0, 0, 48, 96));
    regions[2] = hx::Region(hx::Rect(4, 5, 6, 7));
    regions[4] = hx::Region();
    const std::string dictText = WriteText(regions);
    EXPECT_NE(dictText.find("sl:dict[xs:int,sl:Region]"), std::string::npos) << dictText;
    // Key order on the wire.
    EXPECT_LT(dictText.find("\"2\""), dictText.find("\"4\""));
    EXPECT_LT(dictText.find("\"4\""), dictText.find("\"9\""));
    EXPECT_EQ(ReadText<RemoteSystemCapturingRMI::ChangedRegions>(dictText), regions);

    // A repeated key: the first entry stays.
    std::string repeated = dictText;
    const std::size_t nine = repeated.find("\"9\"");
    ASSERT_NE(nine, std::string::npos);
    // The keys stood as 2, 4, 9 and now read 2, 4, 2. Two entries are left, and window 2 must keep
    // 4,5,6,7 rather than take over 0,0,48,96 from the last one.
    repeated.replace(nine, 3, "\"2\"");
    const RemoteSystemCapturingRMI::ChangedRegions read = ReadText<RemoteSystemCapturingRMI::ChangedRegions>(repeated);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(2), regions.at(2));
}

TEST_F(RemoteCapturingWireTest, NullContentTravelsAsTheReferenceNull) {
    // A null buffer is a real answer: the server sends it when it cannot get shared memory. The
    // text still names the class beside NULL.
    const RemoteSystemCapturingRMI::ContentPtr none;
    const std::string text = WriteText(none);
    EXPECT_NE(text.find("NULL"), std::string::npos) << text;
    EXPECT_NE(text.find("SharedBitmapReference"), std::string::npos) << text;
    EXPECT_FALSE(ReadText<RemoteSystemCapturingRMI::ContentPtr>(text));

    // The same holds for a plain interface pointer, which is what Create returns when it refuses.
    RemoteSystemCapturingRMI* noServer = nullptr;
    EXPECT_NE(WriteText(noServer).find("NULL"), std::string::npos);
}

TEST_F(RemoteCapturingWireTest, BufferDescriptionSkipsTheDefaultColourAndMapsTheBlock) {
    remote_test::InProcessBlocks blocks;
    // The block name contains the process id of its creator, and reading accepts only names of the
    // bound peer. Here writer and reader are one process, so that process has to be bound.
    service_layer::RemoteCapturingPeer::Bind(3, ::getpid());
    RemoteSystemCapturingRMI::ContentPtr buffer(new SharedBitmapReference(20, 10, true));
    ASSERT_TRUE(buffer->HasBlock());
    buffer->GetPixels()[3] = 0xAABBCCDDu;
    buffer->SetClipping(hx::Region(hx::Rect(2, 2, 8, 6)));

    // Set up before the writing, because both the writing and the reading below log an error for
    // the colour. Those errors must not stop the other members from arriving.
    hx_test::LogCapture log(hx::LogError);
    const std::string text = WriteText(buffer);
    EXPECT_TRUE(log.WaitFor("deserialize unknown data type!"));
    EXPECT_NE(text.find(buffer->mMemName), std::string::npos);

    // The reader finds the class by the name in the text, so the record has to be entered under
    // exactly that name.
    Ptr<sl::TypeRepository> repository(new sl::TypeRepository);
    (*repository)["SharedBitmapReference"] = SharedBitmapReference::GetStaticTypeInfo();
    const RemoteSystemCapturingRMI::ContentPtr copy = ReadText<RemoteSystemCapturingRMI::ContentPtr>(text, repository);
    EXPECT_TRUE(log.WaitFor("serialize unknown data type!"));
    ASSERT_TRUE(copy);
    // The description carries no pixels, only the name and size of the block. The copy has to find
    // the block by name, after which both objects point into the same memory.
    ASSERT_TRUE(copy->HasBlock());
    EXPECT_NE(copy.get(), buffer.get());
    EXPECT_EQ(copy->mMemName, buffer->mMemName);
    EXPECT_EQ(copy->GetWidth(), 20);
    EXPECT_EQ(copy->GetHeight(), 10);
    EXPECT_TRUE(copy->m_hasTransparencyChannel);
    EXPECT_EQ(copy->GetClipping(), hx::Region(hx::Rect(2, 2, 8, 6)));
    // The same pixels, not a copy of them.
    EXPECT_EQ(copy->GetPixels(), buffer->GetPixels());
    // The binding is static and this fixture has no TearDown, so the test clears it itself.
    service_layer::RemoteCapturingPeer::Unbind();
}

TEST_F(RemoteCapturingWireTest, BlockNamesAndSizesFromThePeerAreChecked) {
    const std::string pid = std::to_string(::getpid());
    const std::int64_t peer = ::getpid();
    // An accepted name is shbref_, the peer's process id, a number and a further part, joined by
    // underscores. The further part may be empty, but its underscore may not be missing. A slash,
    // a space, a foreign process id, a prefix in front or too great a length is refused.
    const struct {
        std::string name;
        bool accepted;
    } names[] = {
        {"shbref_" + pid + "_0_", true},
        {"shbref_" + pid + "_17_s42", true},
        {"shbref_" + pid + "_3_a-b.c", true},
        {"shbref_" + std::to_string(peer + 1) + "_0_s1", false},
        {"vlm_shbref_" + pid + "_0_s1", false},
        {"shbref_" + pid + "__s1", false},
        {"shbref_" + pid + "_x_s1", false},
        {"shbref_" + pid + "_1", false},
        {"shbref_" + pid + "_1_../etc", false},
        {"shbref_" + pid + "_1_a b", false},
        {"shbref_" + pid + "_1_" + std::string(300, 'a'), false},
        {"", false},
    };
    for (const auto& n : names) EXPECT_EQ(SharedBitmapReference::IsAcceptedBlockName(n.name, peer), n.accepted) << n.name;
    // The name is well formed for this process, so the refusal comes from the process id of -1
    // alone.
    EXPECT_FALSE(SharedBitmapReference::IsAcceptedBlockName("shbref_" + pid + "_0_", -1));

    // A size is width * height * 4 bytes: 164 x 114 gives 74784, and 16384 x 16384 gives 2^30,
    // which still passes. 2^28 x 2 would be 2^31 and is refused. 65536 x 65536 would be 2^34,
    // which wraps to 0 in 32 bits, and the largest sides overflow even 64 bits, so the range has
    // to be checked without relying on the product.
    const struct {
        std::int64_t w, h;
        bool ok;
        unsigned size;
    } sizes[] = {
        {1, 1, true, 4},           {164, 114, true, 164 * 114 * 4}, {16384, 16384, true, 1u << 30},
        {0, 5, false, 0},          {5, -1, false, 0},               {65536, 65536, false, 0},
        {1 << 28, 2, false, 0},    {INT64_MAX, INT64_MAX, false, 0}, {-65536, -65536, false, 0},
    };
    for (const auto& s : sizes) {
        unsigned size = 0;
        EXPECT_EQ(SharedBitmapReference::BlockSize(s.w, s.h, size), s.ok) << s.w << " x " << s.h;
        // The size is compared for accepted sides only; what it holds after a refusal is left
        // open.
        if (s.ok) {
            EXPECT_EQ(size, s.size);
        }
    }
}

TEST_F(RemoteCapturingWireTest, RefusedDescriptionsLeaveTheBufferAsItWas) {
    remote_test::InProcessBlocks blocks;
    service_layer::RemoteCapturingPeer::Bind(3, ::getpid());
    RemoteSystemCapturingRMI::ContentPtr buffer(new SharedBitmapReference(20, 10, false));
    ASSERT_TRUE(buffer->HasBlock());
    // Written once from a good buffer, so the cases differ only in the binding, the altered size
    // or the block found under the name.
    const std::string text = WriteText(buffer);
    Ptr<sl::TypeRepository> repository(new sl::TypeRepository);
    (*repository)["SharedBitmapReference"] = SharedBitmapReference::GetStaticTypeInfo();

    const std::string pixels = "<Val type=\"sl:Point\"";
    const std::size_t at = text.find(pixels);
    ASSERT_NE(at, std::string::npos) << text;
    std::string huge = text;
    // The size element follows the name; make it far larger than the block.
    const std::size_t size = huge.find("20", at);
    ASSERT_NE(size, std::string::npos);
    // Turns 20 x 10 into 2000 x 10. That needs 80000 bytes while the block was made for 20 * 10 *
    // 4 = 800, so using the stated size would run past its end.
    huge.replace(size, 2, "2000");

    // Each case sets the binding it needs, since the one before leaves its own behind. The log
    // text tells which check refused, the name or the size.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string text;
        const char* log;
    } cases[] = {
        {"a foreign process", [] { service_layer::RemoteCapturingPeer::Bind(3, ::getpid() + 1); }, text,
         "a block name that is not the peer's"},
        {"no peer bound", [] { service_layer::RemoteCapturingPeer::Unbind(); }, text,
         "a block name that is not the peer's"},
        {"a size past the block", [] { service_layer::RemoteCapturingPeer::Bind(3, ::getpid()); }, huge,
         "a block smaller than its size"},
        {"a block smaller than the picture",
         [&] {
             service_layer::RemoteCapturingPeer::Bind(3, ::getpid());
             // Puts a block of 16 bytes under the name, where the picture needs 800. It replaces
             // the table's entry for good, so this case has to stay last; buffer keeps its own
             // block.
             remote_test::InProcessBlocks::Make(buffer->mMemName, 16);
         },
         text, "a block smaller than its size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // A capture for each case, because some of them expect the same text and an earlier line
        // must not count for a later case.
        hx_test::LogCapture log(hx::LogError);
        const RemoteSystemCapturingRMI::ContentPtr copy =
            ReadText<RemoteSystemCapturingRMI::ContentPtr>(c.text, repository);
        EXPECT_TRUE(log.WaitFor(c.log));
        // A refused description still yields an object, but one left as newly made: no block, no
        // width, no pixels and no name. A half-filled one could claim a size without memory behind
        // it.
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->HasBlock());
        EXPECT_EQ(copy->GetWidth(), 0);
        EXPECT_EQ(copy->GetPixels(), nullptr);
        EXPECT_TRUE(copy->mMemName.empty());
    }
    service_layer::RemoteCapturingPeer::Unbind();
}

}  // namespace
