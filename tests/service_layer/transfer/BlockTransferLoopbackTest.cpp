// Two participants over a pair of loopback stacks of the checksum chain,
// each with a file-transfer and a clipboard domain: every call of the
// protocol crosses with its arguments intact, and each channel makes its
// own record class from the one record class id.

#include <gtest/gtest.h>

#include "BlockLoopback.h"

namespace {

using namespace block_test;
typedef FileTransferRMI::NetFileInfo NetFileInfo;
typedef ClipboardRMI::ClipboardFormatList FormatList;

class BlockTransferLoopbackTest : public stack_test::StackTest {};

// The calls go out on real stacks, so the handlers run on other threads and each check first waits
// for the receiving domain to have the calls it looks at. Both domains of a participant share one
// handle manager, which is why their block handles come from one sequence.
TEST_F(BlockTransferLoopbackTest, EveryCallCrossesBothChannelsInBothDirections) {
    hx::ZeltoHandleManager managerA, managerB;
    // The low 24 bits of the second word go into new block handles: 0x000A0001 gives handles whose
    // first word is 0x070A0001.
    managerA.SetOwnHandle(zelto::Handle(0x01000001, 0x000A0001));
    managerB.SetOwnHandle(zelto::Handle(0x01000002, 0x000B0002));
    FileDomain fileA(managerA), fileB(managerB);
    ClipDomain clipA(managerA), clipB(managerB);
    // Declared last so that it is destroyed first: its ends take the domains off their stacks, so
    // the domains must still exist then.
    LoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    // Join returns only when both sides are numbered by the other's snapshot. A send from an
    // unnumbered member returns NoError and sends nothing, so a NoError further down proves little
    // by itself.
    ASSERT_TRUE(pair.Join(fileA, fileB));
    ASSERT_TRUE(pair.Join(clipA, clipB));

    // A offers a file and a snapshot, B reads, A answers.
    hx::smart_ptr::Ptr<NetFileInfo> offer(new NetFileInfo(&fileA));
    offer->mBlockHandle = managerA.NewBlockHandle();
    offer->mOwnerHandle = managerA.GetOwnHandle();
    offer->mSize = 300000;
    offer->mBlockType = BlockTransferRMI::BlockProperties::BlockTypeFile;
    offer->mName = "report.txt";
    offer->mPath = hx::io::Path("sub/", false);
    ASSERT_EQ(fileA.SendAddLink(offer), hx::NoError);
    hx::smart_ptr::Ptr<FormatList> snapshot(new FormatList(&clipA));
    snapshot->mBlockHandle = managerA.NewBlockHandle();
    snapshot->mOwnerHandle = managerA.GetOwnHandle();
    snapshot->mFormats.resize(1);
    snapshot->mFormats[0].mFormat = ClipboardRMI::kFormatText;
    snapshot->mFormats[0].mSize = 5;
    snapshot->mCompressedSize = 12;
    ASSERT_EQ(clipA.SendAddLink(snapshot), hx::NoError);

    ASSERT_TRUE(fileB.WaitFor(1));
    ASSERT_TRUE(clipB.WaitFor(1));
    // Got() returns a copy that is gone after this line. Holding the record here keeps the plain
    // pointer got usable down to the end of the test.
    const RecordPtr fileRecord = fileB.Got()[0].records[0];
    const NetFileInfo* got = dynamic_cast<const NetFileInfo*>(fileRecord.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->mName, "report.txt");
    EXPECT_EQ(got->mPath.GetPath(), "sub/");
    EXPECT_EQ(got->mSize, 300000u);
    EXPECT_EQ(got->mBlockHandle, zelto::Handle(0x070A0001, 1));
    EXPECT_EQ(got->mOwnerHandle, zelto::Handle(0x01000001, 0x000A0001));
    const RecordPtr clipRecord = clipB.Got()[0].records[0];
    const FormatList* list = dynamic_cast<const FormatList*>(clipRecord.get());
    ASSERT_NE(list, nullptr);
    // The second handle from manager A, as the file offer took counter value 1.
    EXPECT_EQ(list->mBlockHandle, zelto::Handle(0x070A0001, 2));
    EXPECT_EQ(list->GetContentSize(), 5u);
    EXPECT_EQ(list->mCompressedSize, 12u);

    ASSERT_EQ(fileB.SendReadBlock(got->mOwnerHandle, got->mBlockHandle, 0, -1), hx::NoError);
    ASSERT_TRUE(fileA.WaitFor(1));
    Received read = fileA.Got()[0];
    EXPECT_EQ(read.call, "ReadBlock");
    EXPECT_EQ(read.handles, (std::vector<zelto::Handle>{got->mOwnerHandle, got->mBlockHandle}));
    EXPECT_EQ(read.first, 0);
    EXPECT_EQ(read.second, -1);

    hx::mem::MemoryAtomList segment;
    // 100 bytes more than one segment of 131072. The byte values i * 7 run through all 256 values
    // before they repeat, so data shifted by a few bytes would not compare equal.
    std::string bytes(131072 + 100, 'q');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    segment.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(fileA.SendWriteBlock(managerA.GetOwnHandle(), got->mBlockHandle, hx::NoError, 0, segment,
                                   fileA.mReplyProperties),
              hx::NoError);
    // An answer that reports a failure carries the error, the index and an empty list.
    ASSERT_EQ(fileA.SendWriteBlock(managerA.GetOwnHandle(), got->mBlockHandle, hx::hx_CouldNotReadFile, 1,
                                   hx::mem::MemoryAtomList()),
              hx::NoError);
    // Three calls: the AddLink from the start and the two answers.
    ASSERT_TRUE(fileB.WaitFor(3));
    EXPECT_EQ(fileB.Got()[1].call, "WriteBlock");
    EXPECT_EQ(fileB.Got()[1].data, bytes);
    EXPECT_EQ(fileB.Got()[2].error, hx::hx_CouldNotReadFile);
    EXPECT_EQ(fileB.Got()[2].first, 1);
    EXPECT_TRUE(fileB.Got()[2].data.empty());

    // B withdraws and cancels on both channels; A hears each in order.
    BlockTransferRMI::BlockList two;
    for (int i = 0; i < 2; ++i) {
        // These take the handles (0x070B0002, 1) and (0x070B0002, 2), which the RemoveLink below
        // and the check of the second record name by number.
        hx::smart_ptr::Ptr<FormatList> l(new FormatList(&clipB));
        l->mBlockHandle = managerB.NewBlockHandle();
        two.push_back(l);
    }
    ASSERT_EQ(clipB.SendAddLinks(two), hx::NoError);
    ASSERT_EQ(clipB.SendCancelReadBlock(list->mOwnerHandle, list->mBlockHandle), hx::NoError);
    ASSERT_EQ(clipB.SendRemoveLink(zelto::Handle(0x070B0002, 1)), hx::NoError);
    ASSERT_EQ(clipB.SendRemoveLinks(BlockTransferRMI::HandleList{zelto::Handle(1, 2), zelto::Handle(3, 4)}),
              hx::NoError);
    ASSERT_EQ(clipB.SendRemoveAllLinks(managerB.GetOwnHandle()), hx::NoError);
    ASSERT_TRUE(clipA.WaitFor(5));
    // One copy for the checks below, so they look at the same state.
    const std::vector<Received> calls = clipA.Got();
    EXPECT_EQ(calls[0].call, "AddLinks");
    ASSERT_EQ(calls[0].records.size(), 2u);
    EXPECT_NE(dynamic_cast<const FormatList*>(calls[0].records[1].get()), nullptr);
    EXPECT_EQ(calls[0].records[1]->mBlockHandle, zelto::Handle(0x070B0002, 2));
    EXPECT_EQ(calls[1].call, "CancelReadBlock");
    EXPECT_EQ(calls[1].handles[1], list->mBlockHandle);
    EXPECT_EQ(calls[2].call, "RemoveLink");
    EXPECT_EQ(calls[3].call, "RemoveLinks");
    EXPECT_EQ(calls[3].handles, (std::vector<zelto::Handle>{zelto::Handle(1, 2), zelto::Handle(3, 4)}));
    EXPECT_EQ(calls[4].call, "RemoveAllLinks");
    EXPECT_EQ(calls[4].handles[0], managerB.GetOwnHandle());
    // Still just the ReadBlock: the five clipboard calls share the connection with the file
    // channel but must not reach its domain.
    EXPECT_EQ(fileA.Got().size(), 1u);
}

}  // namespace
