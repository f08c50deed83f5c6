// The metafile content: identity in every store, its full state with the
// tiles that follow it, the tile handlers and their refusals, all between
// two domains joined sink to source.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FullLog.h"
#include "LogCapture.h"
#include "ContentBindingCheck.h"
#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
using serial_test::Bytes;
using serial_test::Hex;
// Checks the metafile content from its class binding to the bytes it exchanges, in three kinds of
// store: one that sends, one that receives and one without a painting layer. The fixture joins two
// domains; setting a content on the sender's root returns the packets sent, and Received finds the
// copy they built on the other side. Handler rules are tested by direct calls on a content without
// painting. Calls from a peer are tested by handing raw packets to Deliver, put together from the
// send ids and header bytes of a real transfer.
typedef WindowTypeStore4Client_w_Paint_Capturing::EmfContent SentEmfContent;
typedef WindowTypeStore4Client_w_Paint::EmfContent ReceivedContent;
typedef WindowTypeStore4Client_w_Capturing::EmfContent ClientContent;

// Makes a tile whose picture is plain text, so a test can tell pictures apart by reading them
// back. The offset marks the placement in the same way.
EmfTile Tile(const std::string& picture, std::int32_t offset = 0) {
    EmfTile tile;
    tile.mPlacement.leftTop.xOffset = offset;
    tile.mProperty = 0;
    tile.mDrawFlag = true;
    tile.mPicture = hx::smart_ptr::MakePtr<hx::Emf>();
    hx::mem::MemoryAtomList wire;
    const std::uint32_t n = static_cast<std::uint32_t>(picture.size());
    // The picture is read from a 4-byte length followed by that many bytes: "two" is the number 3
    // and three letters. The length is copied from memory in the machine's own byte order.
    wire.push_back(&n, 4);
    wire.push_back(picture.data(), n);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(tile.mPicture->Deserialize(wire), hx::NoError);
    return tile;
}

std::string PictureOf(const EmfTile& tile) {
    // The size is passed along, so a zero byte would not end the text.
    return std::string(reinterpret_cast<const char*>(tile.mPicture->GetBytes()), tile.mPicture->GetSize());
}

template <class TS>
void ExpectEmfIdentity() {
    typename TS::EmfContent content(nullptr);
    window_test::ExpectContentBinding(content, 0xACE8, "WindowEmfContentRMI");
    // The type id is the object's own address, so two contents that exist at the same time have
    // different ids.
    EXPECT_EQ(content.GetTypeId(), reinterpret_cast<std::intptr_t>(&content));
    EXPECT_EQ(content.mFillBackground, 0);
    EXPECT_TRUE(content.mTiles.empty());
}

TEST(WindowEmfContent, RegistersUnderOneNameInEveryStore) {
    ASSERT_TRUE(WindowModelRegistered());
    ExpectEmfIdentity<WindowTypeStore4Client_w_Paint>();
    ExpectEmfIdentity<WindowTypeStore4Client_w_Capturing>();
    ExpectEmfIdentity<WindowTypeStore4Client_w_Recording>();
    ExpectEmfIdentity<WindowTypeStore4Client_w_Paint_Capturing>();
    ExpectEmfIdentity<WindowTypeStore4Client_w_Paint_Recording>();
    ExpectEmfIdentity<WindowTypeStore4Client_w_Paint_Capturing_Recording>();
}

class WindowEmfContentTest : public ::testing::Test,
                             protected window_test::JoinedDomains<WindowTypeStore4Client_w_Paint_Capturing,
                                                                  WindowTypeStore4Client_w_Paint> {
protected:
    hx::smart_ptr::Ptr<SentEmfContent> NewContent() { return hx::smart_ptr::MakePtr<SentEmfContent>(&sender); }
    // A content of a store without painting: the client layer's own handlers.
    hx::smart_ptr::Ptr<ClientContent> NewClientContent() { return hx::smart_ptr::MakePtr<ClientContent>(&sender); }
    // The content the receiver's copy of the root shows.
    ReceivedContent* Received() { return ReceivedAs<::ReceivedContent>(); }
};

TEST_F(WindowEmfContentTest, WithoutTilesTheFormIsTheFillByteAlone) {
    auto content = NewContent();
    const auto sent = SetRootContent(content);
    ASSERT_EQ(sent.size(), 1u);
    // Ends with the content's reference (new object, class ac e8) and the fill byte.
    const std::string bytes = Bytes(*sent[0]);
    // The class id is sent high byte first, and the last 00 is mFillBackground.
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 3)), "ac e8 00");
    ReceivedContent* got = Received();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->mTiles.empty());
    // The members were numbered after the content: ids +1 to +5.
    const std::uint64_t id = content->mSendId;
    EXPECT_EQ(content->mAddEmf.mSendId, id + 1);
    EXPECT_EQ(content->mRemoveEmfRecord.mSendId, id + 5);
    // The ids above are compared for the first and the last member only; the priority is checked
    // for all five.
    const sl::Serial* const members[] = {&content->mAddEmf, &content->mSetEmfProperties, &content->mEraseEmf,
                                         &content->mPushBackEmfRecord, &content->mRemoveEmfRecord};
    for (const sl::Serial* member : members)
        EXPECT_EQ(member->mTransportProperties->GetPriority(), 5);
}

TEST_F(WindowEmfContentTest, TilesFollowTheContentInAscendingIdOrder) {
    auto content = NewContent();
    // Inserted out of order, so ascending ids in the packets cannot come from the order of
    // insertion.
    content->mTiles[7] = Tile("seven");
    content->mTiles[2] = Tile("two");
    content->mTiles[40] = Tile("forty");
    content->mFillBackground = 3;
    const auto sent = SetRootContent(content);
    // One packet for the content and one AddEmf call for each of the three tiles.
    ASSERT_EQ(sent.size(), 4u);
    const std::uint64_t addEmf = content->mAddEmf.mSendId;
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const std::string bytes = Bytes(*sent[i]);
        // The member's send id is written high byte first, but the tile id after it low byte
        // first: 40 is 0x28 and appears as "28 00".
        EXPECT_EQ(Hex(bytes.substr(4, 2)), Hex(std::string{static_cast<char>(addEmf >> 8), static_cast<char>(addEmf)}));
        ids.push_back(Hex(bytes.substr(6, 2)));
        EXPECT_TRUE(sent[i]->mAttributeFlag);
        EXPECT_EQ(sent[i]->GetPriorityLevel(), 5);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"02 00", "07 00", "28 00"}));

    ReceivedContent* got = Received();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mFillBackground, 3);
    ASSERT_EQ(got->mTiles.size(), 3u);
    EXPECT_EQ(PictureOf(got->mTiles.at(2)), "two");
    EXPECT_EQ(PictureOf(got->mTiles.at(40)), "forty");

}

TEST_F(WindowEmfContentTest, HandlersAddReplaceChangeAndErase) {
    auto content = NewClientContent();
    std::uint16_t five = 5, zero = 0, twelve = 12;
    EmfTile first = Tile("first"), second = Tile("second", 9);
    content->HandleRpcAddEmf(five, first);
    // The same id again replaces the tile. Id 0 is an ordinary id, which leaves two tiles after
    // three calls.
    content->HandleRpcAddEmf(five, second);
    content->HandleRpcAddEmf(zero, first);
    ASSERT_EQ(content->mTiles.size(), 2u);
    EXPECT_EQ(PictureOf(content->mTiles.at(5)), "second");
    EXPECT_EQ(content->mTiles.at(5).mPicture, second.mPicture);  // shared, not copied
    EXPECT_EQ(content->mTiles.at(5).mPlacement.leftTop.xOffset, 9);
    EXPECT_EQ(PictureOf(content->mTiles.at(0)), "first");

    hx::RelativeRectRegion placement;
    placement.rightBottom.xPos = hx::RelativeCorner::Right;
    std::uint8_t property = 4;
    bool flag = false;
    content->HandleRpcSetEmfProperties(five, placement, property, flag);
    EXPECT_EQ(content->mTiles.at(5).mPlacement, placement);
    EXPECT_EQ(content->mTiles.at(5).mProperty, 4);
    EXPECT_FALSE(content->mTiles.at(5).mDrawFlag);
    // Changing the properties leaves the picture alone.
    EXPECT_EQ(PictureOf(content->mTiles.at(5)), "second");

    hx::mem::MemoryAtomList record;
    record.push_back("rec", 3);
    std::uint32_t number = 1;
    content->HandleRpcPushBackEmfRecord(five, record);
    content->HandleRpcRemoveEmfRecord(five, number);
    // On this content neither record call adds or removes a tile.
    EXPECT_EQ(content->mTiles.size(), 2u);

    std::ostringstream address;
    // The log names the object by its address in hexadecimal, so the expected text is built from
    // the same value.
    address << std::hex << reinterpret_cast<std::uintptr_t>(content.get());
    {
        hx_test::LogCapture log(hx::LogError);
        // An unknown id is logged and creates no tile; the count of 2 at the end confirms it.
        content->HandleRpcSetEmfProperties(twelve, placement, property, flag);
        content->mTiles[12] = Tile("x");
        // The first erase finds the tile and logs nothing, the second finds none. Together with
        // the refused SetEmfProperties that makes the two messages counted below.
        content->HandleRpcEraseEmf(twelve);
        content->HandleRpcEraseEmf(twelve);
        HX_LOG(hx::LogError) << "end of calls" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of calls"));
        const std::string text = log.Text();
        EXPECT_NE(text.find("WindowEmfContentRMI"), std::string::npos);
        EXPECT_NE(text.find(", this: $" + address.str() + " : address non existing grafik: 12"), std::string::npos)
            << text;
        EXPECT_NE(text.find(", this: $" + address.str() + " : delete non existing grafik: 12"), std::string::npos);
        int lines = 0;
        for (const auto& piece : log.Pieces())
            if (piece.text.find("non existing grafik") != std::string::npos) ++lines;
        EXPECT_EQ(lines, 2);
    }
    EXPECT_EQ(content->mTiles.size(), 2u);
}

TEST_F(WindowEmfContentTest, CallsFromThePeerAndDamagedTiles) {
    auto content = NewContent();
    content->mTiles[1] = Tile("one");
    const auto sent = SetRootContent(content);
    ASSERT_EQ(sent.size(), 2u);
    const std::string addEmf = Bytes(*sent[1]);
    ReceivedContent* got = Received();
    ASSERT_TRUE(got);

    // Reading the full state again keeps the tiles the receiver holds.
    ReceivedContent* again = got;
    {
        // Deserialize is called directly here rather than through a packet, so the test takes the
        // receiver's domain lock itself.
        hx::threading::Lock lock(receiver.GetDomainLock());
        sl::SerialScatterGather form;
        // The whole form is the fill byte. Tiles travel as calls of their own, so reading it again
        // has none to replace and leaves the form empty.
        form.push_back("\x07", 1);
        EXPECT_EQ(again->Deserialize(form), 0);
        EXPECT_TRUE(form.empty());
    }
    EXPECT_EQ(again->mFillBackground, 7);
    EXPECT_EQ(again->mTiles.size(), 1u);

    // SetEmfProperties and EraseEmf as a peer sends them: a flag byte 02 reads true.
    const std::uint64_t setId = content->mSetEmfProperties.mSendId;
    // The first four bytes are taken from a real packet, so the calls built by hand carry a header
    // the receiver accepts.
    const std::string head = addEmf.substr(0, 4);
    // After the head come the send id, tile id 1 with its low byte first, 32 zero bytes of
    // placement, property 9 and the flag byte. The strings are built with explicit lengths because
    // they contain zero bytes.
    const std::string setCall = head + std::string{static_cast<char>(setId >> 8), static_cast<char>(setId)} +
                                std::string("\x01\x00", 2) + std::string(32, '\0') + std::string("\x09\x02", 2);
    std::string damaged = addEmf;
    damaged[8] = static_cast<char>(damaged[8] + 1);  // body length one more than the body
    {
        hx_test::LogCapture log(hx::LogError);
        Deliver(setCall);
        Deliver(damaged);
        // Two bytes are cut off the end, so the length field now promises more than the packet
        // holds.
        Deliver(addEmf.substr(0, addEmf.size() - 2));
        HX_LOG(hx::LogError) << "end of packets" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of packets"));
        int lines = 0;
        for (const auto& piece : log.Pieces())
            if (piece.text.find("dropped a malformed packet") != std::string::npos) ++lines;
        // One message for each damaged packet; setCall is accepted.
        EXPECT_EQ(lines, 2);
    }
    ASSERT_EQ(again->mTiles.size(), 1u);
    // Property 9 came from setCall. Had one of the damaged AddEmf packets been applied, the tile
    // would have property 0 again.
    EXPECT_EQ(again->mTiles.at(1).mProperty, 9);
    EXPECT_TRUE(again->mTiles.at(1).mDrawFlag);
    EXPECT_EQ(PictureOf(again->mTiles.at(1)), "one");

    const std::uint64_t eraseId = content->mEraseEmf.mSendId;
    Deliver(head + std::string{static_cast<char>(eraseId >> 8), static_cast<char>(eraseId)} +
            std::string("\x01\x00", 2));
    EXPECT_TRUE(again->mTiles.empty());
    // The undamaged packet is accepted, so the damage was the reason for the refusals and the
    // receiver still works after them.
    Deliver(addEmf);
    EXPECT_EQ(again->mTiles.size(), 1u);
}

}  // namespace
