// The block-transfer protocol: class ids, call and record bytes against the
// Python encoder, records written and read back, segment counts, clones,
// the handle rule, the senders' limits and the readers' refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "BlockLoopback.h"
#include "LogCapture.h"

namespace {

using namespace block_test;
using serial_test::RecordingSink;
typedef FileTransferRMI::NetFileInfo NetFileInfo;
typedef ClipboardRMI::ClipboardFormatList FormatList;
typedef BlockTransferRMI::BlockProperties BlockProperties;

// A domain whose sends land in a sink on this thread.
template <class Domain>
struct Sender {
    // Connecting the sink sends the snapshot that numbers the call members. Without it the senders
    // would return NoError and leave the sink empty.
    Sender() : domain(manager) { domain.ConnectSink(domain.GetChannelId(), sink); }
    // Runs while domain and sink both still exist, as members are destroyed after this body.
    ~Sender() { domain.DisconnectAll(domain.GetChannelId()); }
    // The data part of every packet after the snapshot.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const serial_test::PacketPtr& p : sink.Packets())
            if (!p->mSnapshot) out.push_back(Bytes(*p));
        return out;
    }
    // Stays ahead of domain, which is constructed from it and destroyed before it.
    hx::ZeltoHandleManager manager;
    RecordingSink sink;
    Domain domain;
};

// The file record the encoder offers (FILE_RECORD in block_calls.py).
hx::smart_ptr::Ptr<NetFileInfo> FileRecord(sl::SerialDomain* domain) {
    // The values must equal the encoder's one for one, since the packets are compared byte by
    // byte. A change here needs the same change in the Python record.
    hx::smart_ptr::Ptr<NetFileInfo> r(new NetFileInfo(domain));
    r->mSize = 300000;
    // Words go out low byte first: this handle is written as ef cd ab 07 05 00 00 00.
    r->mBlockHandle = zelto::Handle(0x07ABCDEF, 5);
    r->mRelatedHandle = zelto::Handle(0x07ABCDEF, 1);
    r->mOwnerHandle = zelto::Handle(0x01000002, 0x00ABCDEF);
    r->mBlockType = BlockProperties::BlockTypeFile;
    r->mName = "report.txt";
    r->mPath = hx::io::Path("sub/dir/", false);
    return r;
}

// The format list the encoder offers (CLIP_RECORD).
hx::smart_ptr::Ptr<FormatList> ClipRecord(sl::SerialDomain* domain) {
    hx::smart_ptr::Ptr<FormatList> r(new FormatList(domain));
    r->mBlockHandle = zelto::Handle(0x07000001, 9);
    r->mOwnerHandle = zelto::Handle(0x01000002, 1);
    ClipboardRMI::ClipboardContent text;
    text.mFormat = ClipboardRMI::kFormatText;
    text.mSize = 1000;
    r->mFormats.push_back(text);
    // Set to a fixed value because the constructor takes the time from the clock, which would make
    // the bytes differ from run to run.
    r->mCreationTime = 0x5F5E1000;
    r->mCompressedSize = 400;
    return r;
}

// The bytes of a record by itself. In a call they follow the six-byte call header and the bytes
// that give the record's id and, in the full form, its class id.
std::string PartOf(const sl::Serial& record) {
    sl::SerialScatterGather p;
    record.Serialize(p);
    return Bytes(p);
}

TEST(BlockTransferTest, ClassIdsNamesAndVersionsMatchTheRegistry) {
    std::map<std::string, unsigned> ids;
    // Only the ids are of interest here, so the returned lines are dropped. A text the encoder did
    // not list makes ids.at throw and the test fail.
    Encoder("vectors", &ids);
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    NetFileInfo info(&file);
    FormatList list(&clip);
    BlockProperties plain(&file);
    EXPECT_EQ(ids.at("class FileTransferRMI"), file.GetClassId());
    EXPECT_EQ(ids.at("class ClipboardRMI"), clip.GetClassId());
    // A plain record reports the class id of sl::Serial, while the file record and the format list
    // both report the one of BlockProperties. The receiving channel therefore has to decide which
    // class that id stands for.
    EXPECT_EQ(ids.at("class \"sl::Serial\""), plain.GetClassId());
    EXPECT_EQ(ids.at("class \"BlockTransferRMI::BlockProperties\""), info.GetClassId());
    EXPECT_EQ(ids.at("class \"BlockTransferRMI::BlockProperties\""), list.GetClassId());
    EXPECT_EQ(file.GetClassId(), 0xD7CD);
    // In both pairs the channel id is the class id with its two top bits cleared: 0xD7CD gives
    // 0x17CD and 0xE14A gives 0x214A.
    EXPECT_EQ(file.GetChannelId(), 0x17CD);
    EXPECT_EQ(clip.GetClassId(), 0xE14A);
    EXPECT_EQ(clip.GetChannelId(), 0x214A);
    EXPECT_EQ(plain.GetClassId(), 0x045E);
    EXPECT_EQ(info.GetClassId(), 0xD4E1);

    EXPECT_EQ(file.GetName(), "class FileTransferRMI");
    EXPECT_EQ(clip.GetName(), "class ClipboardRMI");
    EXPECT_EQ(plain.GetName(), "service_layer::BlockTransferRMI::BlockProperties");
    EXPECT_EQ(info.GetName(), "FileTransferRMI::NetFileInfo");
    EXPECT_EQ(list.GetName(), "ClipboardRMI::ClipboardFormatList");

    struct Version {
        const sl::ClassVersion* record;
        std::string classText, version, compatible;
    } const versions[] = {
        {file.GetClassVersion(), "class FileTransferRMI", "1.10", "1.0"},
        {clip.GetClassVersion(), "class ClipboardRMI", "1.8", "1.0"},
        {plain.GetClassVersion(), "class \"service_layer::BlockTransferRMI::BlockProperties\"", "1.14", "1.14"},
        {info.GetClassVersion(), "class \"FileTransferRMI::NetFileInfo\"", "1.10", "1.10"},
        {list.GetClassVersion(), "class \"ClipboardRMI::ClipboardFormatList\"", "1.8", "1.8"},
    };
    // The id in a version record is that of the class's own full name and need not equal
    // GetClassId: the plain record answers 0x045E there, but its version record carries the id of
    // its BlockProperties name.
    for (const Version& v : versions) {
        EXPECT_EQ(v.record->mType, sl::ClassVersion::TYPE_SERIAL_CLASS) << v.classText;
        EXPECT_EQ(v.record->mClassId, ids.at(v.classText)) << v.classText;
        EXPECT_EQ(v.record->GetVersion(), v.version) << v.classText;
        EXPECT_EQ(v.record->GetCompatibleVersion(), v.compatible) << v.classText;
    }
    // The channels' transport priorities.
    EXPECT_EQ(file.mTransportProperties->GetPriority(), 8);
    EXPECT_EQ(clip.mTransportProperties->GetPriority(), 7);
    EXPECT_EQ(file.mReadBlock.mTransportProperties, file.mTransportProperties);
    EXPECT_EQ(file.mReplyProperties->GetPriority(), 7);
    EXPECT_EQ(file.mSpareProperties->GetPriority(), 0);
}

// Sends every call once through a domain whose packets land in a sink, and compares the bytes by
// name with the encoder's. The order of the sends has to stay that of the names array below, which
// labels the packets by position.
TEST(BlockTransferTest, CallsAndRecordsMatchTheEncoderByteForByte) {
    const std::map<std::string, std::string> want = Encoder("vectors");
    std::map<std::string, std::string> got;

    Sender<FileDomain> file;
    ASSERT_EQ(file.domain.SendReadBlock(zelto::Handle(1, 2), zelto::Handle(0x07000002, 5), 0, -1), hx::NoError);
    ASSERT_EQ(file.domain.SendAddLinks(BlockTransferRMI::BlockList()), hx::NoError);
    hx::smart_ptr::Ptr<NetFileInfo> record = FileRecord(&file.domain);
    ASSERT_EQ(file.domain.SendAddLink(record), hx::NoError);
    // The same record again: the first send gave it an id and wrote the full form, so this one
    // refers to it by that id.
    ASSERT_EQ(file.domain.SendAddLink(record), hx::NoError);
    BlockTransferRMI::BlockList two;
    two.push_back(FileRecord(&file.domain));
    hx::smart_ptr::Ptr<NetFileInfo> directory(new NetFileInfo(&file.domain));
    directory->mName = "x";
    directory->mSize = 24;
    directory->mBlockType = BlockProperties::BlockTypeDirectory;
    two.push_back(directory);
    ASSERT_EQ(file.domain.SendAddLinks(two), hx::NoError);
    ASSERT_EQ(file.domain.SendRemoveLink(zelto::Handle(0x07000001, 0x2A)), hx::NoError);
    BlockTransferRMI::HandleList handles{zelto::Handle(0x07000001, 1), zelto::Handle(0x07000001, 0xFFFFFFFF)};
    ASSERT_EQ(file.domain.SendRemoveLinks(handles), hx::NoError);
    ASSERT_EQ(file.domain.SendRemoveAllLinks(zelto::Handle(0x01000002, 7)), hx::NoError);
    hx::mem::MemoryAtomList segment;
    // The length is given because the data has zero bytes in it; taken as a C string it would end
    // after two bytes.
    segment.push_back("\x68\x05\x00\x00\x00\xff\xff", 7);
    ASSERT_EQ(file.domain.SendWriteBlock(zelto::Handle(0x01000002, 7), zelto::Handle(0x07000001, 3),
                                         hx::hx_WrongParameter, 2, segment),
              hx::NoError);
    ASSERT_EQ(file.domain.SendCancelReadBlock(zelto::Handle(0x01000002, 7), zelto::Handle(0x07000001, 3)),
              hx::NoError);
    const std::vector<std::string> sent = file.Sent();
    // Must hold before the loop below, which would read past the ten names if there were more
    // packets.
    ASSERT_EQ(sent.size(), 10u);
    const char* names[] = {"read_block", "add_links_empty", "add_link_first", "add_link_again", "add_links_two",
                           "remove_link", "remove_links", "remove_all_links", "write_block", "cancel_read_block"};
    for (std::size_t i = 0; i < sent.size(); ++i) got[names[i]] = sent[i];

    // Separate senders keep the next two packets out of the ten counted above and let both records
    // go out in the full form.
    Sender<FileDomain> empty;
    ASSERT_EQ(empty.domain.SendAddLink(hx::smart_ptr::Ptr<NetFileInfo>(new NetFileInfo(&empty.domain))), hx::NoError);
    ASSERT_EQ(empty.Sent().size(), 1u);
    got["add_link_empty"] = empty.Sent()[0];

    Sender<ClipDomain> clip;
    ASSERT_EQ(clip.domain.SendAddLink(ClipRecord(&clip.domain)), hx::NoError);
    ASSERT_EQ(clip.Sent().size(), 1u);
    got["add_link_clip"] = clip.Sent()[0];

    // Serializing a record by itself needs no domain, so these are built with a null one.
    got["net_file_info_empty"] = PartOf(NetFileInfo(nullptr));
    got["format_list_empty"] = PartOf(FormatList(nullptr));
    FormatList text5(nullptr);
    text5.mCreationTime = 0;
    text5.mFormats.resize(1);
    text5.mFormats[0].mFormat = ClipboardRMI::kFormatText;
    text5.mFormats[0].mSize = 5;
    got["format_list_text5"] = PartOf(text5);
    // The creation time is the clock's: the encoder writes 0.
    got["format_list_empty"].replace(got["format_list_empty"].size() - 8, 4, std::string(4, '\0'));

    // A name missing from got reads as an empty string here and shows up as a mismatch. The size
    // check after the loop catches the reverse, a name the encoder does not have.
    for (const auto& w : want) EXPECT_EQ(serial_test::Hex(got[w.first]), serial_test::Hex(w.second)) << w.first;
    EXPECT_EQ(got.size(), want.size());

    // The published vectors, independent of both writers.
    EXPECT_EQ(serial_test::Hex(got["read_block"]),
              "00 00 00 00 00 07 01 00 00 00 02 00 00 00 02 00 00 07 05 00 00 00 00 00 00 00 ff ff ff ff");
    EXPECT_EQ(serial_test::Hex(got["add_links_empty"]), "00 00 00 00 00 02 00 00");
    // After the six-byte call header, 80 marks the full form. Four id bytes follow, then the class
    // id 0xD4E1 with its high byte first.
    EXPECT_EQ(serial_test::Hex(got["add_link_first"].substr(6, 7)), "80 00 00 00 01 d4 e1");
    EXPECT_EQ(serial_test::Hex(got["add_link_again"].substr(6, 1)), "00");
    // Behind the 40 bytes common to the records, an empty file record has four bytes for the empty
    // name, one for the file flag and four for the empty path.
    EXPECT_EQ(serial_test::Hex(got["net_file_info_empty"].substr(40)), "00 00 00 00 00 00 00 00 00");
    // The 40 common bytes, a count byte, four bytes of creation time and four of compressed size
    // make 49. The time therefore starts eight bytes from the end, where it was zeroed above.
    EXPECT_EQ(got["format_list_empty"].size(), 40u + 1 + 8);
    // Skips the count byte at offset 40 and shows the one entry: format 1, an empty name and size
    // 5.
    EXPECT_EQ(serial_test::Hex(got["format_list_text5"].substr(41, 12)), "01 00 00 00 00 00 00 00 05 00 00 00");
    // The attribute flag rides on AddLink, AddLinks and RemoveLinks only.
    std::vector<bool> flags;
    for (const serial_test::PacketPtr& p : file.sink.Packets())
        if (!p->mSnapshot) flags.push_back(p->mAttributeFlag);
    // Counted from 0 in send order, places 1 to 4 are the AddLink and AddLinks packets and place 6
    // is RemoveLinks.
    EXPECT_EQ(flags, (std::vector<bool>{false, true, true, true, true, false, true, false, false, false}));
}

TEST(BlockTransferTest, RecordsReadBackEveryFieldWholeInPiecesAndByteByByte) {
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);

    BlockProperties plain(&file);
    // The eight bytes all differ, so a swapped or lost byte would show.
    plain.mSize = 0x1122334455667788ull;
    plain.mBlockHandle = zelto::Handle(0x07000001, 2);
    plain.mRelatedHandle = zelto::Handle(3, 4);
    plain.mOwnerHandle = zelto::Handle(5, 6);
    plain.mBlockType = 0xAABBCCDD;
    plain.mExtra.push_back("extra", 5);
    hx::smart_ptr::Ptr<NetFileInfo> info = FileRecord(&file);
    info->mExtra.push_back("xy", 2);
    hx::smart_ptr::Ptr<FormatList> list = ClipRecord(&clip);
    ClipboardRMI::ClipboardContent rich;
    // Unlike the text entry this one has a name, so its entry is longer and its size field sits
    // further along.
    rich.mFormat = 0xC0DE;
    rich.mName = "Rich Text Format";
    rich.mSize = 77;
    list->mFormats.push_back(rich);

    // 0 keeps the packet whole. Atoms of 7 bytes cut across the fields, the 8-byte size first of
    // all, and atoms of 1 byte split every longer field.
    for (std::size_t step : {std::size_t(0), std::size_t(7), std::size_t(1)}) {
        SCOPED_TRACE(step);
        serial_test::PacketPtr p = PacketOf(PartOf(plain), step);
        BlockProperties plainRead(&file);
        ASSERT_EQ(plainRead.Deserialize(*p), hx::NoError);
        // Reading takes the bytes off the packet, so an empty packet shows that the record was
        // consumed to its end.
        EXPECT_EQ(p->size(), 0u);
        EXPECT_EQ(plainRead.mSize, plain.mSize);
        EXPECT_EQ(plainRead.mBlockHandle, plain.mBlockHandle);
        EXPECT_EQ(plainRead.mRelatedHandle, plain.mRelatedHandle);
        EXPECT_EQ(plainRead.mOwnerHandle, plain.mOwnerHandle);
        EXPECT_EQ(plainRead.mBlockType, plain.mBlockType);
        EXPECT_EQ(Bytes(plainRead.mExtra), "extra");

        p = PacketOf(PartOf(*info), step);
        NetFileInfo infoRead(&file);
        ASSERT_EQ(infoRead.Deserialize(*p), hx::NoError);
        // Comparing the written form covers the handles, sizes and extra bytes without naming them
        // one by one.
        EXPECT_EQ(PartOf(infoRead), PartOf(*info));
        EXPECT_EQ(infoRead.mName, "report.txt");
        EXPECT_EQ(infoRead.mPath.GetPath(), "sub/dir/");
        EXPECT_FALSE(infoRead.mPath.IsFile());

        p = PacketOf(PartOf(*list), step);
        FormatList listRead(&clip);
        ASSERT_EQ(listRead.Deserialize(*p), hx::NoError);
        EXPECT_EQ(listRead.mFormats, list->mFormats);
        EXPECT_EQ(listRead.mCreationTime, list->mCreationTime);
        EXPECT_EQ(listRead.mCompressedSize, 400u);
        EXPECT_EQ(listRead.mBlockHandle, list->mBlockHandle);
        // The sum over the entries: 1000 for the text and 77 for the rich text.
        EXPECT_EQ(listRead.GetContentSize(), 1077u);
    }

    // A file path keeps its flag; flag 1 with an empty text reads as 0.
    info->mPath = hx::io::Path("in/new.txt", true);
    NetFileInfo fileRead(&file);
    serial_test::PacketPtr p = PacketOf(PartOf(*info));
    ASSERT_EQ(fileRead.Deserialize(*p), hx::NoError);
    EXPECT_TRUE(fileRead.mPath.IsFile());
    std::string part = PartOf(NetFileInfo(nullptr));
    // The file flag: the record ends with the flag and the four length bytes of the empty path, so
    // the flag is fifth from the end, at offset 44 of 49.
    part[part.size() - 5] = 1;
    p = PacketOf(part);
    // fileRead still holds the file path read before, so the two checks below also show that the
    // old flag and text are replaced.
    ASSERT_EQ(fileRead.Deserialize(*p), hx::NoError);
    EXPECT_FALSE(fileRead.mPath.IsFile());
    EXPECT_EQ(fileRead.mPath.GetPath(), "");
}

// A file record is read from one copy of the packet's front when it fits in
// 512 bytes and has no extra bytes, and field by field otherwise: both ways
// give every field, with the record's bytes whole, in pieces and byte by
// byte, and take exactly the record's bytes from a packet that goes on.
TEST(BlockTransferTest, FileRecordsReadAlikeWithinAndPastOneCopy) {
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    // The name is longer than 512 bytes by itself, and so is the path below with its 602
    // characters, so either one forces the reading field by field.
    const std::string longName(600, 'n');
    const std::string longPath = std::string(300, 'd') + "/" + std::string(300, 'e') + "/";
    const struct {
        const char* what;
        std::string name;
        std::string path;
        bool isFile;
        std::string extra;
    } cases[] = {
        {"short", "report.txt", "sub/dir/", false, ""},
        {"file path", "a", "/in/new.txt", true, ""},
        {"empty", "", "", false, ""},
        {"name past one copy", longName, "x/", false, ""},
        {"path past one copy", "b", longPath, false, ""},
        {"extra bytes", "c", "y/", false, "xy"},
    };
    for (const auto& c : cases) {
        hx::smart_ptr::Ptr<NetFileInfo> info = FileRecord(&file);
        info->mName = c.name;
        info->mPath = hx::io::Path(c.path, c.isFile);
        if (!c.extra.empty()) info->mExtra.push_back(c.extra.data(), static_cast<std::uint32_t>(c.extra.size()));
        for (std::size_t step : {std::size_t(0), std::size_t(7), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + " in pieces of " + std::to_string(step));
            // The four extra bytes stand for whatever follows the record in a packet. A reader
            // that copies the front of the packet must not take them with it.
            serial_test::PacketPtr p = PacketOf(PartOf(*info) + "tail", step);
            NetFileInfo read(&file);
            // Left over from an earlier use of the record. The read has to replace it, also when
            // the incoming record has no extra bytes.
            read.mExtra.push_back("old", 3);
            ASSERT_EQ(read.Deserialize(*p), hx::NoError);
            EXPECT_EQ(Bytes(*p), "tail");
            EXPECT_EQ(PartOf(read), PartOf(*info));
            EXPECT_EQ(read.mName, c.name);
            // Compared with what Path made of the text, not with the text of the case, so the
            // check does not depend on how Path stores it.
            EXPECT_EQ(read.mPath.GetPath(), info->mPath.GetPath());
            EXPECT_EQ(read.mPath.IsFile(), info->mPath.IsFile());
            EXPECT_EQ(Bytes(read.mExtra), c.extra);
        }
    }
}

TEST(BlockTransferTest, SegmentCountsClonesAndOrder) {
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    struct Case {
        std::uint64_t size;
        std::uint32_t type;
        std::uint32_t segments;
    } const files[] = {{0, 1, 0}, {131072, 1, 1}, {131073, 1, 2}, {24, 2, 1}, {2147483653ull, 1, 16385}};
    // A segment holds 131072 bytes and a started one counts: 131073 bytes need 2. The last size is
    // 2^31 + 5, giving 16384 full segments and one more, and would not fit a signed 32-bit size.
    for (const Case& c : files) {
        NetFileInfo info(&file);
        info.mSize = c.size;
        info.mBlockType = c.type;
        EXPECT_EQ(info.GetNumberSegments(), c.segments) << c.size;
    }
    for (const auto& c : {std::make_pair(0u, 0u), std::make_pair(0x20000u, 1u), std::make_pair(0x20001u, 2u),
                          std::make_pair(0xFFFFFFFFu, 0x8000u)}) {
        // A format list counts by its compressed size. For 0xFFFFFFFF the result is 0x8000;
        // rounding up by adding 0x1FFFF in 32 bits would wrap to 0x1FFFE and give 0.
        FormatList list(&clip);
        list.mCompressedSize = c.first;
        EXPECT_EQ(list.GetNumberSegments(), c.second) << c.first;
    }
    BlockProperties plain(&file);
    plain.mSize = 1u << 30;
    // The base class reports no segments even for a size of 1 GiB; the two derived records do
    // their own counting.
    EXPECT_EQ(plain.GetNumberSegments(), 0u);

    // Clones keep the fields, drop the extra bytes, have no id, and go out
    // in the full form the first time.
    Sender<FileDomain> sender;
    hx::smart_ptr::Ptr<NetFileInfo> sent = FileRecord(&sender.domain);
    sent->mExtra.push_back("extra", 5);
    ASSERT_EQ(sender.domain.SendAddLink(sent), hx::NoError);
    // Makes sure the source really has an id, as otherwise the clone's missing one would prove
    // nothing.
    ASSERT_NE(sent->mSendId, sl::Serial::kNoId);
    hx::smart_ptr::Ptr<BlockProperties> clone = sent->Clone(&sender.domain);
    NetFileInfo* infoClone = dynamic_cast<NetFileInfo*>(clone.get());
    ASSERT_NE(infoClone, nullptr);
    EXPECT_EQ(clone->mSendId, sl::Serial::kNoId);
    EXPECT_EQ(clone->mReceiveId, sl::Serial::kNoId);
    EXPECT_TRUE(clone->mExtra.empty());
    EXPECT_EQ(infoClone->mName, "report.txt");
    EXPECT_EQ(infoClone->mPath.GetPath(), "sub/dir/");
    EXPECT_EQ(clone->mBlockHandle, sent->mBlockHandle);
    EXPECT_EQ(clone->mOwnerHandle, sent->mOwnerHandle);
    EXPECT_EQ(clone->mRelatedHandle, sent->mRelatedHandle);
    EXPECT_EQ(clone->mTransportProperties, sender.domain.mTransportProperties);
    ASSERT_EQ(sender.domain.SendAddLink(clone), hx::NoError);
    // Offset 6 is the first byte after the call header. It would be 00 if the clone had gone out
    // under the source's id.
    EXPECT_EQ(static_cast<unsigned char>(sender.Sent().back()[6]), 0x80);

    // A clone into another domain shares the source domain's properties.
    hx::smart_ptr::Ptr<FormatList> list = ClipRecord(&clip);
    hx::smart_ptr::Ptr<BlockProperties> listClone = list->Clone(&file);
    const FormatList* typed = dynamic_cast<const FormatList*>(listClone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->mDomain, &file);
    EXPECT_EQ(typed->mTransportProperties, clip.mTransportProperties);
    EXPECT_EQ(typed->mFormats, list->mFormats);
    EXPECT_EQ(typed->mCreationTime, list->mCreationTime);
    EXPECT_EQ(typed->mCompressedSize, list->mCompressedSize);

    // Equal first words order by the second, compared unsigned.
    std::vector<BlockTransferRMI::BlockPropertiesPtr> records;
    // Two of these have the top bit set, one in each word. Compared as signed numbers, 0x87000000
    // and 0xFFFFFFFF would come out negative and sort to the front.
    for (const zelto::Handle& h : {zelto::Handle(0x07000001, 0xFFFFFFFF), zelto::Handle(0x07000002, 0),
                                   zelto::Handle(0x07000001, 1), zelto::Handle(0x87000000, 0)}) {
        records.emplace_back(new BlockProperties(&file));
        records.back()->mBlockHandle = h;
    }
    std::sort(records.begin(), records.end(), BlockProperties::SmallestBlockHandle());
    std::vector<zelto::Handle> order;
    for (const auto& r : records) order.push_back(r->mBlockHandle);
    EXPECT_EQ(order, (std::vector<zelto::Handle>{zelto::Handle(0x07000001, 1), zelto::Handle(0x07000001, 0xFFFFFFFF),
                                                 zelto::Handle(0x07000002, 0), zelto::Handle(0x87000000, 0)}));
}

TEST(BlockTransferTest, HandleManagerDrawsDistinctHandlesUnderContention) {
    hx::ZeltoHandleManager manager;
    EXPECT_EQ(manager.GetParticipantNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(manager.GetCounter(), 1);
    EXPECT_TRUE(manager.GetOwnHandle().IsNone());
    // Only the low 24 bits of the second word count as the participant number, so the 0x12 on top
    // is dropped.
    manager.SetOwnHandle(zelto::Handle(0x01000002, 0x12ABCDEF));
    EXPECT_EQ(manager.GetParticipantNumber(), 0x00ABCDEFu);
    manager.SetCounter(5);
    // The first word is 0x07 over the participant number, the second the counter before it moves
    // on.
    EXPECT_EQ(manager.NewBlockHandle(), zelto::Handle(0x07ABCDEF, 5));
    EXPECT_EQ(manager.GetCounter(), 6);

    // The second word wraps in its low 24 bits, and so does the counter's sign.
    manager.SetCounter(0x00FFFFFF);
    // After 0x00FFFFFF the counter stands at 0x01000000, whose low 24 bits are 0.
    EXPECT_EQ(manager.NewBlockHandle().second, 0x00FFFFFFu);
    EXPECT_EQ(manager.NewBlockHandle().second, 0u);
    manager.SetCounter(INT_MAX);
    EXPECT_EQ(manager.NewBlockHandle().second, 0x00FFFFFFu);
    // The counter itself runs on from INT_MAX to INT_MIN, so the step must not depend on signed
    // overflow, which is undefined in C++.
    EXPECT_EQ(manager.GetCounter(), INT_MIN);
    EXPECT_EQ(manager.NewBlockHandle().second, 0u);

    manager.SetCounter(1);
    // One list per thread, sized before the threads start: the threads share only the manager, and
    // the references they hold stay valid.
    std::vector<std::vector<zelto::Handle>> drawn(8);
    std::vector<std::thread> threads;
    for (auto& mine : drawn)
        threads.emplace_back([&manager, &mine] {
            for (int i = 0; i < 10000; ++i) mine.push_back(manager.NewBlockHandle());
        });
    for (std::thread& t : threads) t.join();
    std::set<zelto::Handle> all;
    for (const auto& mine : drawn) all.insert(mine.begin(), mine.end());
    // A handle drawn twice would collapse in the set and leave fewer than 8 * 10000. That is far
    // below 2^24, so the second word cannot have wrapped.
    EXPECT_EQ(all.size(), 80000u);
    // Started at 1, so 80001 means that no increment was lost between threads.
    EXPECT_EQ(manager.GetCounter(), 80001);
}

TEST(BlockTransferTest, OneRecordClassIdMakesEachChannelsOwnRecord) {
    const std::map<std::string, std::string> want = Encoder("vectors");
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    // The packets below name their call by number, and a domain knows its numbers only after a
    // snapshot.
    DeliverSnapshot(file);
    DeliverSnapshot(clip);
    // The same packet is a file record on one channel, a format list on the other.
    serial_test::PacketPtr p = PacketOf(want.at("add_link_empty"));
    // The handler has run by the time WriteEvent returns, so the checks need no wait.
    file.WriteEvent(p);
    // Built anew because reading takes the bytes off a packet.
    p = PacketOf(want.at("add_link_empty"));
    clip.WriteEvent(p);
    ASSERT_EQ(file.Got().size(), 1u);
    ASSERT_EQ(clip.Got().size(), 1u);
    EXPECT_NE(dynamic_cast<const NetFileInfo*>(file.Got()[0].records[0].get()), nullptr);
    const FormatList* list = dynamic_cast<const FormatList*>(clip.Got()[0].records[0].get());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->mFormats.empty());
    EXPECT_EQ(list->mReceiveId, 0x10000u);
    // The record is filed under its id, which is what lets a later call refer to it in the short
    // form.
    EXPECT_NE(clip.mReceivedObjects.Find(0x10000), nullptr);
    p = PacketOf(want.at("add_link_first"));
    file.WriteEvent(p);
    ASSERT_EQ(file.Got().size(), 2u);
    const NetFileInfo* info = dynamic_cast<const NetFileInfo*>(file.Got()[1].records[0].get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mName, "report.txt");

    // A plain record comes from the process-wide table on both channels.
    std::string plain = want.at("net_file_info_empty").substr(0, 40);
    // The first 40 bytes of an empty file record are those of an empty plain one. In front go the
    // header of AddLink (call 1), the full-form byte, an id and the class id 0x045E. The length 13
    // is given because the literal contains zero bytes.
    plain = std::string("\x00\x00\x00\x00\x00\x01\x80\x00\x00\x00\x07\x04\x5e", 13) + plain;
    p = PacketOf(plain);
    clip.WriteEvent(p);
    ASSERT_EQ(clip.Got().size(), 2u);
    // The copy Got() returns is gone after this line; the reference stays good because the
    // domain's own list still holds the record.
    const BlockProperties& made = *clip.Got()[1].records[0];
    // typeid asks for exactly this class, where a dynamic_cast would accept a derived record as
    // well.
    EXPECT_EQ(typeid(made), typeid(BlockProperties));
    EXPECT_EQ(made.mDomain, &clip);

    // AddLinks hands the records over in order.
    p = PacketOf(want.at("add_links_two"));
    file.WriteEvent(p);
    ASSERT_EQ(file.Got().size(), 3u);
    ASSERT_EQ(file.Got()[2].records.size(), 2u);
    EXPECT_EQ(dynamic_cast<const NetFileInfo&>(*file.Got()[2].records[1]).mName, "x");
}

// A malformed call is dropped before any handler runs, with one error line,
// and neither the domain's tables nor the receiver change.
TEST(BlockTransferTest, MalformedCallsAreDroppedWithOneLineAndNoChange) {
    const std::map<std::string, std::string> hostile = Encoder("hostile");
    const std::map<std::string, std::string> good = Encoder("vectors");
    // Keeps the loop below from passing with nothing to do if the encoder prints no cases.
    ASSERT_GE(hostile.size(), 20u);
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    DeliverSnapshot(file);
    DeliverSnapshot(clip);
    // One record filed before, so a table change would show.
    serial_test::PacketPtr first = PacketOf(good.at("add_link_first"));
    file.WriteEvent(first);
    ASSERT_EQ(file.Got().size(), 1u);

    int n = 0;
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.first);
        // The first word of a case's name picks the channel, and cases without the file prefix go
        // to the clipboard domain.
        const bool onFile = h.first.compare(0, 5, "file ") == 0;
        BlockTransferRMI& domain = onFile ? static_cast<BlockTransferRMI&>(file) : clip;
        // Ids with their record pointers, so the comparison below notices a record that was added,
        // removed or replaced.
        const std::map<std::uint64_t, sl::Serial*> before = serial_test::IdEntries(domain.mReceivedObjects);
        const std::size_t calls = file.Got().size() + clip.Got().size();
        hx_test::LogCapture log(hx::LogError);
        // Each case goes in twice, whole and byte by byte, which is why two error lines are
        // expected below.
        for (std::size_t step : {std::size_t(0), std::size_t(1)}) {
            serial_test::PacketPtr p = PacketOf(h.second, step);
            domain.WriteEvent(p);
        }
        // Logged after the packets, so once it has turned up, the lines of this case are in the
        // capture too. The number tells the cases apart.
        const std::string marker = "end of case " + std::to_string(n++);
        HX_LOG(hx::LogError) << marker << std::endl;
        ASSERT_TRUE(log.WaitFor(marker));
        int lines = 0;
        for (const auto& piece : log.Pieces())
            if (piece.text.find("dropped a malformed packet") != std::string::npos) ++lines;
        EXPECT_EQ(lines, 2) << log.Text();
        EXPECT_EQ(file.Got().size() + clip.Got().size(), calls);
        EXPECT_EQ(serial_test::IdEntries(domain.mReceivedObjects), before);
        // Nothing of the dropped call may linger: these two would otherwise affect the next packet
        // the domain reads.
        EXPECT_FALSE(domain.mInvokeOnReceive);
        EXPECT_TRUE(domain.mReceiveNumbering.empty());
    }
    // Still in working order.
    serial_test::PacketPtr again = PacketOf(good.at("read_block"));
    file.WriteEvent(again);
    EXPECT_EQ(file.Got().size(), 2u);
}

TEST(BlockTransferTest, SendersSkipUnnumberedMembersAndRefuseOverlongLists) {
    hx::ZeltoHandleManager manager;
    FileDomain lone(manager);
    // No snapshot has gone out: nothing is sent and nothing fails.
    EXPECT_EQ(lone.SendReadBlock(zelto::Handle(1, 2), zelto::Handle(3, 4), 0, -1), hx::NoError);
    EXPECT_EQ(lone.SendAddLink(FileRecord(&lone)), hx::NoError);
    // The null record is refused even though the call member has no number yet and nothing could
    // be sent.
    EXPECT_EQ(lone.SendAddLink(BlockTransferRMI::BlockPropertiesPtr()), hx::hx_WrongParameter);

    Sender<FileDomain> file;
    // 0x7FFF is the longest list the senders take; one more handle, or 0x8000 records below, is
    // refused.
    BlockTransferRMI::HandleList handles(0x7FFF, zelto::Handle(7, 7));
    EXPECT_EQ(file.domain.SendRemoveLinks(handles), hx::NoError);
    ASSERT_EQ(file.Sent().size(), 1u);
    // Six header bytes, two for the count and eight for each handle, 262144 in total.
    EXPECT_EQ(file.Sent()[0].size(), 6u + 2 + 8 * 0x7FFF);
    handles.push_back(zelto::Handle(8, 8));
    EXPECT_EQ(file.domain.SendRemoveLinks(handles), hx::hx_WrongParameter);
    BlockTransferRMI::BlockList records(0x8000, FileRecord(&file.domain));
    EXPECT_EQ(file.domain.SendAddLinks(records), hx::hx_WrongParameter);
    // The refused lists left nothing in the sink, not even a part of a packet.
    EXPECT_EQ(file.Sent().size(), 1u);

    // The reply properties ride on the one packet they are given to.
    hx::smart_ptr::Ptr<sl::TransportProperties> reply(new sl::TransportProperties(7));
    ASSERT_EQ(file.domain.SendWriteBlock(zelto::Handle(), zelto::Handle(), hx::NoError, 0, hx::mem::MemoryAtomList(),
                                         reply),
              hx::NoError);
    ASSERT_EQ(file.domain.SendReadBlock(zelto::Handle(), zelto::Handle(), 0, -1), hx::NoError);
    const std::vector<serial_test::PacketPtr> packets = file.sink.Packets();
    // The last two packets are the WriteBlock with the reply properties and the ReadBlock sent
    // after it, which is back on the domain's own.
    EXPECT_EQ(packets[packets.size() - 2]->mPrioritySource, reply);
    EXPECT_EQ(packets.back()->mPrioritySource, file.domain.mTransportProperties);
    // The properties given for one call must not stay behind in the call member.
    EXPECT_EQ(file.domain.mWriteBlock.mTransportProperties, file.domain.mTransportProperties);
}

TEST(BlockTransferTest, FormatListTextFormAndCreationTime) {
    // The clock is read on both sides of the constructor, so the check holds even if the second
    // changes in between.
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    FormatList list(nullptr);
    const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_GE(list.mCreationTime, before);
    EXPECT_LE(list.mCreationTime, after);
    EXPECT_EQ(list.mSize, 0u);
    EXPECT_EQ(list.mBlockType, 0u);
    EXPECT_TRUE(list.mBlockHandle.IsNone());
    list.mCompressedSize = 400;
    list.mFormats.resize(1);
    list.mFormats[0].mSize = 1000;
    std::ostringstream text;
    // The stream is switched to hex first to show that the text form prints decimal anyway: 400
    // and 1000, not 190 and 3e8.
    text << std::hex << list;
    EXPECT_EQ(text.str(), "clip: compressed size: 400, uncompressed size: 1000, cr.time: " +
                              std::to_string(list.mCreationTime) + ", no formats: 1");
    // More entries than the count byte holds cannot be written.
    list.mFormats.resize(256);
    sl::SerialScatterGather p;
    // The count is one byte, so 256 would be cut to 0 and announce an empty list. The write has to
    // report an error instead.
    EXPECT_NE(list.Serialize(p), hx::NoError);
}

}  // namespace
