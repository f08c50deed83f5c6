#pragma once
// Fixtures of the file-transfer tests: a receiver of the client's four
// signals, a client that records the read requests it serves, two clients
// (or a client and a hostile peer) joined over loopback stacks with every
// receive handler on the shared worker thread, and file helpers.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "BlockLoopback.h"
#include "transfer/BlockSegments.h"
#include "Command.h"
#include "Crc16.h"
#include "transfer/FileTransferClient.h"
#include "TempDir.h"

namespace ft_test {

using block_test::Bytes;
using service_layer::BlockTransferRMI;
using service_layer::FileTransferClient;
using service_layer::FileTransferRMI;
typedef FileTransferRMI::NetFileInfo NetFileInfo;
typedef FileTransferRMI::NetFileInfoPtr NetFileInfoPtr;

// One end of a download or a link change, as the signals told it.
struct Event {
    std::string kind;  // "linked", "unlinked", "file", "directory"
    hx::ErrorID error = hx::NoError;
    NetFileInfoPtr info;
    zelto::Handle block;
    std::vector<zelto::Handle> items;
};

// Receives a client's signals on the emitting thread.
class Watcher : public hx::delegate::comfort::CallBack {
public:
    explicit Watcher(FileTransferClient& client) {
        client.mFileLinked.connect(this, &Watcher::Linked);
        client.mFileUnlinked.connect(this, &Watcher::Unlinked);
        client.mFileDownloadFinished.connect(this, &Watcher::File);
        client.mDirectoryDownloadFinished.connect(this, &Watcher::Directory);
    }
    ~Watcher() { disconnect_all(); }

    void Linked(NetFileInfoPtr info, FileTransferClient*) { Push(Make("linked", hx::NoError, info)); }
    void Unlinked(NetFileInfoPtr info, FileTransferClient*) { Push(Make("unlinked", hx::NoError, info)); }
    void File(hx::ErrorID error, NetFileInfoPtr info, FileTransferClient*) { Push(Make("file", error, info)); }
    void Directory(hx::ErrorID error, zelto::Handle block, std::vector<zelto::Handle> items, FileTransferClient*) {
        Event e = Make("directory", error, NetFileInfoPtr());
        e.block = block;
        e.items = items;
        Push(e);
    }

    // Waits (bounded) for the n-th event of kind; fails the wait otherwise.
    bool WaitFor(const std::string& kind, std::size_t n = 1) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(60), [&] { return Count(kind) >= n; });
    }
    std::vector<Event> Of(const std::string& kind) {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<Event> out;
        for (const Event& e : mEvents)
            if (e.kind == kind || (kind == "end" && (e.kind == "file" || e.kind == "directory"))) out.push_back(e);
        return out;
    }
    // The last linked block.
    NetFileInfoPtr LastLinked() {
        const std::vector<Event> linked = Of("linked");
        return linked.empty() ? NetFileInfoPtr() : linked.back().info;
    }

private:
    static Event Make(const char* kind, hx::ErrorID error, NetFileInfoPtr info) {
        Event e;
        e.kind = kind;
        e.error = error;
        e.info = info;
        if (info) e.block = info->mBlockHandle;
        return e;
    }
    // "end" counts the ends of downloads of either kind.
    std::size_t Count(const std::string& kind) const {
        std::size_t n = 0;
        for (const Event& e : mEvents)
            n += e.kind == kind || (kind == "end" && (e.kind == "file" || e.kind == "directory")) ? 1 : 0;
        return n;
    }
    void Push(const Event& e) {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mCv.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<Event> mEvents;
};

// A read request as the owner got it.
struct Request {
    zelto::Handle owner, block;
    std::int32_t index, acknowledged;
};

// A client that records the read and cancel requests it serves.
class SpyClient : public FileTransferClient {
public:
    using FileTransferClient::FileTransferClient;
    ~SpyClient() override { disconnect_all(); }
    void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& index,
                         std::int32_t& acknowledged) override {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mRequests.push_back(Request{owner, block, index, acknowledged});
        }
        FileTransferClient::HandleReadBlock(owner, block, index, acknowledged);
    }
    void HandleCancelReadBlock(zelto::Handle& handle, zelto::Handle& block) override {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mCancels.push_back(block);
        }
        FileTransferClient::HandleCancelReadBlock(handle, block);
    }
    // The (index, acknowledged) pairs asked for block.
    std::vector<std::pair<int, int>> Pairs(const zelto::Handle& block) {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<std::pair<int, int>> out;
        for (const Request& r : mRequests)
            if (r.block == block) out.emplace_back(r.index, r.acknowledged);
        return out;
    }
    std::vector<zelto::Handle> Cancels() {
        std::lock_guard<std::mutex> g(mMutex);
        return mCancels;
    }

private:
    std::mutex mMutex;
    std::vector<Request> mRequests;
    std::vector<zelto::Handle> mCancels;
};

// A deflated segment as a good owner makes it.
inline hx::mem::MemoryAtomList Deflated(const std::string& bytes) {
    hx::CompressState state;
    hx::mem::MemoryAtomList out;
    service_layer::DeflateSegment(state, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
    return out;
}

inline hx::mem::MemoryAtomList ListOf(const std::string& bytes) {
    hx::mem::MemoryAtomList out;
    out.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return out;
}

// A peer that offers blocks of its own making and answers read requests
// through a script: by default with the right segment of the block's
// content, or as the test's answer function says (a hostile owner).
class ScriptedOwner : public block_test::FileDomain {
public:
    typedef std::function<void(ScriptedOwner&, const zelto::Handle& block, std::int32_t index)> Answer;

    explicit ScriptedOwner(hx::ZeltoHandleManager& manager) : block_test::FileDomain(manager) {}
    ~ScriptedOwner() override { disconnect_all(); }

    // Offers a block with content (a file's bytes or the raw item bytes).
    NetFileInfoPtr Offer(const std::string& name, const std::string& path, std::uint32_t type,
                         const std::string& content, std::uint64_t size, Answer answer = Answer()) {
        NetFileInfoPtr info(new NetFileInfo(this));
        info->mBlockHandle = GetHandleManager().NewBlockHandle();
        info->mOwnerHandle = GetHandleManager().GetOwnHandle();
        info->mBlockType = type;
        info->mName = name;
        info->mPath = hx::io::Path(path, false);
        info->mSize = size;
        {
            std::lock_guard<std::mutex> g(mScriptMutex);
            mContent[info->mBlockHandle] = content;
            mAnswers[info->mBlockHandle] = answer;
        }
        SendAddLink(info);
        return info;
    }
    NetFileInfoPtr OfferFile(const std::string& name, const std::string& content, const std::string& path = "",
                             Answer answer = Answer()) {
        return Offer(name, path, BlockTransferRMI::BlockProperties::BlockTypeFile, content, content.size(), answer);
    }
    // The right answer to a request.
    void Serve(const zelto::Handle& block, std::int32_t index) {
        std::string content;
        {
            std::lock_guard<std::mutex> g(mScriptMutex);
            content = mContent[block];
        }
        const std::uint64_t offset = static_cast<std::uint64_t>(index) * BlockTransferRMI::kSegmentSize;
        const std::string segment = offset < content.size() ? content.substr(offset, BlockTransferRMI::kSegmentSize)
                                                            : std::string();
        SendWriteBlock(GetHandleManager().GetOwnHandle(), block, hx::NoError, index, Deflated(segment));
    }
    void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& requested,
                         std::int32_t& received) override {
        block_test::FileDomain::HandleReadBlock(owner, block, requested, received);
        if (requested < 0) return;
        Answer answer;
        {
            std::lock_guard<std::mutex> g(mScriptMutex);
            answer = mAnswers[block];
        }
        if (answer)
            answer(*this, block, requested);
        else
            Serve(block, requested);
    }
    // The (requested, received) pairs of block, and whether a cancel came.
    std::vector<std::pair<int, int>> Pairs(const zelto::Handle& block) {
        std::vector<std::pair<int, int>> out;
        for (const block_test::Received& r : Got())
            if (r.call == "ReadBlock" && r.handles[1] == block) out.emplace_back(r.first, r.second);
        return out;
    }
    bool Cancelled(const zelto::Handle& block) {
        for (const block_test::Received& r : Got())
            if (r.call == "CancelReadBlock" && r.handles[1] == block) return true;
        return false;
    }

private:
    std::mutex mScriptMutex;
    std::map<zelto::Handle, std::string> mContent;
    std::map<zelto::Handle, Answer> mAnswers;
};

// An owner's answer that serves the first segment only, then stays silent.
inline void FirstSegmentOnly(ScriptedOwner& owner, const zelto::Handle& block, std::int32_t index) {
    if (index == 0) owner.Serve(block, index);
}

// Shortens the silence time-out for one test, and restores it.
struct ShortSilence {
    explicit ShortSilence(std::uint32_t ms) { FileTransferClient::SetSilenceTimeoutMs(ms); }
    ~ShortSilence() { FileTransferClient::SetSilenceTimeoutMs(FileTransferClient::kSilenceTimeoutMs); }
};

inline sl::SourceConnector::ThreadInfoPtr Worker() { return FileTransferClient::GetWorkerThread()->GetDescription(); }

// Writes size bytes drawn from seed to path.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline std::uint16_t Crc16Of(const std::string& bytes) {
    hx::Crc16 crc(0xFFFF);
    return static_cast<std::uint16_t>(~crc.crc16_update(bytes.data(), bytes.size()));
}

// Python's zlib.crc32 of a file, as an independent check.
inline std::string PythonCrc32(const std::string& path) {
    return hx_test::CommandOutput("/usr/bin/python3 -c \"import sys, zlib; "
                                  "print(zlib.crc32(open(sys.argv[1], 'rb').read()))\" " +
                                  hx_test::ShellQuote(path));
}

// True when cmp finds the two files equal.
inline bool SameFiles(const std::string& a, const std::string& b) {
    return hx_test::RunCommand("cmp -s " + hx_test::ShellQuote(a) + " " + hx_test::ShellQuote(b) + " && echo same") ==
           "same\n";
}

// Every entry below folder, with its type and a link's target, sorted.
inline std::string Tree(const std::string& folder) {
    return hx_test::RunCommand("find " + hx_test::ShellQuote(folder) + " -printf '%y %p %l\\n' | sort");
}

// Open descriptors of this process.
inline std::size_t OpenDescriptors() {
    std::deque<std::string> entries;
    hx::io::Path("/proc/self/fd/", false).ListDirectory(entries);
    return entries.size();
}

// A downloading client joined with an owner (a client or a scripted peer)
// over loopback stacks, both receiving on the shared worker thread.
template <class Owner>
struct Session {
    Session() : owner(ownerHandles), client(clientHandles), watcher(client) {
        ownerHandles.SetOwnHandle(zelto::Handle(0x01000001, 0x000A0001));
        clientHandles.SetOwnHandle(zelto::Handle(0x01000002, 0x000B0002));
        joined = pair.Connect();
        if (joined) joined = pair.Join(owner, client, Worker(), Worker());
    }
    // Waits until the client has n links.
    bool Linked(std::size_t n) { return watcher.WaitFor("linked", n); }
    // Queues a download and waits for its end (the n-th end of any kind).
    Event Download(const hx::io::Path& target, const zelto::Handle& block) {
        const std::size_t ends = watcher.Of("end").size();
        EXPECT_EQ(client.DownloadFile(target, block, FileTransferClient::UserTokenPtr()), hx::NoError);
        if (!watcher.WaitFor("end", ends + 1)) {
            ADD_FAILURE() << "download did not end";
            return Event();
        }
        return watcher.Of("end")[ends];
    }

    hx::ZeltoHandleManager ownerHandles, clientHandles;
    Owner owner;
    FileTransferClient client;
    Watcher watcher;
    block_test::LoopbackPair pair;
    ::testing::AssertionResult joined = ::testing::AssertionFailure();
};

}  // namespace ft_test
