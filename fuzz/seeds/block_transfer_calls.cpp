// Seeds for block_transfer_calls: the snapshot and calls of all eight kinds
// as our own file-transfer and clipboard domains send them, as input records
// (bit 1 of the flag byte sends a record to the clipboard domain).
#include <string>

#include "../../tests/service_layer/transfer/BlockTestDomains.h"
#include "../FuzzSupport.h"

namespace {

using namespace block_test;

// Every call, in member order, from domain.
template <class Domain, class Record>
void SendAll(Domain& domain, Record* record, Record* second) {
    record->mBlockHandle = zelto::Handle(0x07000001, 1);
    record->mSize = 300000;
    second->mBlockHandle = zelto::Handle(0x07000001, 2);
    domain.SendAddLink(RecordPtr(record));
    BlockTransferRMI::BlockList list;
    list.push_back(RecordPtr(second));
    list.push_back(RecordPtr(new BlockTransferRMI::BlockProperties(&domain)));
    domain.SendAddLinks(list);
    domain.SendRemoveLink(zelto::Handle(0x07000001, 1));
    domain.SendRemoveLinks(BlockTransferRMI::HandleList{zelto::Handle(0x07000001, 2), zelto::Handle(1, 2)});
    domain.SendRemoveAllLinks(zelto::Handle(0x01000002, 7));
    hx::mem::MemoryAtomList segment;
    segment.push_back("\x68\x05\x00\x00\x00\xff\xff", 7);
    domain.SendWriteBlock(zelto::Handle(0x01000002, 7), zelto::Handle(0x07000001, 1), hx::NoError, 0, segment);
    domain.SendReadBlock(zelto::Handle(0x01000002, 7), zelto::Handle(0x07000001, 1), 1, 0);
    domain.SendCancelReadBlock(zelto::Handle(0x01000002, 7), zelto::Handle(0x07000001, 1));
}

// The records of every packet the sink got, flagged for the clipboard domain when clip.
std::string Records(serial_test::RecordingSink& sink, bool clip, const std::string& folder, const std::string& name) {
    std::string all;
    int n = 0;
    for (const auto& packet : sink.Packets()) {
        std::string record = serial_test::PacketRecord(*packet);
        if (clip) record[0] = static_cast<char>(record[0] | 2);
        fuzz::WriteSeed(folder, name + std::to_string(n++), record);
        all += record;
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    serial_test::RecordingSink fileSink, clipSink;
    file.ConnectSink(file.GetChannelId(), fileSink);
    clip.ConnectSink(clip.GetChannelId(), clipSink);

    FileTransferRMI::NetFileInfo* info = new FileTransferRMI::NetFileInfo(&file);
    info->mName = "report.txt";
    info->mPath = hx::io::Path("sub/dir/", false);
    SendAll(file, info, new FileTransferRMI::NetFileInfo(&file));
    ClipboardRMI::ClipboardFormatList* list = new ClipboardRMI::ClipboardFormatList(&clip);
    list->mFormats.resize(2);
    list->mFormats[0].mFormat = 1;
    list->mFormats[0].mSize = 5;
    list->mFormats[1].mName = "Rich Text Format";
    SendAll(clip, list, new ClipboardRMI::ClipboardFormatList(&clip));

    const std::string all = Records(fileSink, false, folder, "file") + Records(clipSink, true, folder, "clip");
    fuzz::WriteSeed(folder, "seed_all", all);
    file.DisconnectAll(file.GetChannelId());
    clip.DisconnectAll(clip.GetChannelId());
    return 0;
}
