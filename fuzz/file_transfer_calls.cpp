// File-transfer calls from a peer to a client that offers a file and a
// directory and has two downloads queued (a file block of 300,000 bytes,
// then a directory of three items) into a folder of its own. Input records:
// one flag byte (bit 0: snapshot), a 16-bit little-endian length, then that
// many packet bytes. After every packet the active download asks for at
// most one segment and its file holds no more than the block's size; a
// WriteBlock that reports an error, or carries more data than any segment
// deflates to, ends the download of its block. At the end the downloads
// are cancelled: the folder then holds no partial file, under its own name
// or a temporary one, and is emptied.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "../tests/service_layer/transfer/BlockTestDomains.h"
#include "transfer/FileTransferClient.h"
#include "FuzzSupport.h"

namespace {

using service_layer::FileTransferClient;
typedef service_layer::FileTransferRMI::NetFileInfo NetFileInfo;

// A sink that drops what the client sends.
class NullSink : public sl::SinkConnector {
public:
    ~NullSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr&) override {}
};

// A client that checks every WriteBlock it handles.
class CheckedClient : public FileTransferClient {
public:
    using FileTransferClient::FileTransferClient;
    ~CheckedClient() override { disconnect_all(); }
    void HandleWriteBlock(zelto::Handle& owner, zelto::Handle& block, hx::ErrorID& error, std::int32_t& index,
                          hx::mem::MemoryAtomList& data) override {
        const bool refused = error != hx::NoError || data.size() > kMaxSegmentData;
        const bool queued = Queued(block);
        FileTransferClient::HandleWriteBlock(owner, block, error, index, data);
        // Each block is queued once here, so a refused answer leaves none.
        if (queued && refused && Queued(block)) abort();
    }

private:
    bool Queued(const zelto::Handle& block) const {
        for (const DownloadInfoPtr& d : mDownloads)
            if (d->mFileInfo->mBlockHandle == block) return true;
        return false;
    }
};

// Every entry of folder is a whole file: none has a temporary (dot) name,
// and the one file block, if it landed, holds all its bytes.
void CheckLanded(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat s;
        if (name[0] == '.' || name != "landed1" || ::stat((folder + "/" + name).c_str(), &s) != 0 ||
            s.st_size != 300000)
            abort();
    }
    ::closedir(dir);
}

const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/hx_fuzz_ft_XXXXXX";
        const char* made = ::mkdtemp(name);
        const std::string root = made ? made : "/tmp";
        ::mkdir((root + "/src").c_str(), 0755);
        ::mkdir((root + "/dir").c_str(), 0755);
        fuzz::WriteSeed(root + "/src", "offered", std::string(200000, 'o'));
        fuzz::WriteSeed(root + "/dir", "item", "item");
        ::mkdir((root + "/dst").c_str(), 0755);
        return root;
    }();
    return folder;
}

hx::smart_ptr::Ptr<NetFileInfo> Remote(FileTransferClient& client, std::uint32_t n, std::uint32_t type,
                                       std::uint64_t size) {
    hx::smart_ptr::Ptr<NetFileInfo> info(new NetFileInfo(&client));
    info->mBlockHandle = zelto::Handle(0x07000001, n);
    info->mOwnerHandle = zelto::Handle(0x01000001, 1);
    info->mBlockType = type;
    info->mSize = size;
    info->mName = "landed" + std::to_string(n);
    client.mRemoteBlocks.push_back(info);
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = Folder();
    hx::ZeltoHandleManager manager;
    manager.SetOwnHandle(zelto::Handle(0x01000002, 2));
    NullSink sink;
    {
        CheckedClient client(manager);
        client.ConnectSink(client.GetChannelId(), sink);
        block_test::DeliverSnapshot(client);
        zelto::Handle file(0x07000002, 1), directory(0x07000002, 2);
        client.AddSendFile(hx::io::Path(root + "/src/offered", true), hx::io::Path(), zelto::Handle(), file,
                           FileTransferClient::UserTokenPtr());
        client.AddSendDirectory(hx::io::Path(root + "/dir", false), hx::io::Path(), zelto::Handle(), directory,
                                FileTransferClient::UserTokenPtr());
        const auto a = Remote(client, 1, 1, 300000);
        const auto b = Remote(client, 2, 2, 24);
        client.DownloadFile(hx::io::Path(root + "/dst", false), a->mBlockHandle, FileTransferClient::UserTokenPtr());
        client.DownloadFile(hx::io::Path(root + "/dst", false), b->mBlockHandle, FileTransferClient::UserTokenPtr());
        serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
            client.WriteEvent(packet);
            if (!client.mReceiveNumbering.empty() || client.mInvokeOnReceive) abort();
            if (!client.mDownloads.empty()) {
                const FileTransferClient::DownloadInfo& d = *client.mDownloads.front();
                if (d.mRequestedSegments.size() > 1 || d.mBytesWritten > d.mFileInfo->mSize) abort();
            }
        });
        while (!client.mDownloads.empty())
            client.CancelDownload(client.mDownloads.front()->mFileInfo->mBlockHandle, true, hx::dl_FileCanceled);
        client.DisconnectAll(client.GetChannelId());
        CheckLanded(root + "/dst");
    }
    int removed = 0;
    hx::io::Path(root + "/dst", false).Remove(&removed, 0);
    ::mkdir((root + "/dst").c_str(), 0755);
    return 0;
}
