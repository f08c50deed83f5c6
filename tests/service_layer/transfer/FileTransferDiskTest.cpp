// A full disk on the downloading side: the downloader runs as a process of
// its own under a file-size limit (and, where a user namespace may mount
// one, into a 1 MiB tmpfs); a block that does not fit ends with
// hx_CouldNotWriteFile, the owner is told, and no partial file remains.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "FileTransferFixtures.h"

namespace {

using namespace ft_test;

// Starts argv with its standard output on a pipe, optionally under a
// file-size limit with SIGXFSZ ignored (so a write past it fails instead
// of ending the process). Returns the child's output once it ended.
class Child {
public:
    Child(const std::vector<std::string>& argv, rlim_t sizeLimit) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            if (sizeLimit != RLIM_INFINITY) {
                const rlimit limit{sizeLimit, sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);
            }
            ::dup2(out[1], 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        mOut = out[0];
    }
    ~Child() {
        if (mOut >= 0) ::close(mOut);
        if (mPid > 0) ::waitpid(mPid, nullptr, 0);
    }
    // The child's first line of output, or what it wrote before it ended.
    std::string Line() {
        std::string text;
        char c;
        while (::read(mOut, &c, 1) == 1) {
            text += c;
            if (c == '\n') break;
        }
        return text;
    }

private:
    pid_t mPid = -1;
    int mOut = -1;
};

bool UnshareMountsTmpfs() {
    hx_test::TempDir dir;
    return hx_test::RunCommand("unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs " + dir.path() +
                               " && echo mounted' 2>/dev/null") == "mounted\n";
}

TEST(FileTransferDiskTest, ABlockThatDoesNotFitEndsWithNoPartialFile) {
    hx_test::TempDir src, dst;
    hx_test::WriteFile(src.file("small"), RandomBytes(300000, 1));
    hx_test::WriteFile(src.file("large"), RandomBytes(2 << 20, 2));
    struct Run {
        const char* name;
        std::string file;
        rlim_t limit;
        bool tmpfs;
    };
    std::vector<Run> runs{{"file size limit", src.file("small"), 200000, false}};
    if (UnshareMountsTmpfs())
        runs.push_back({"1 MiB tmpfs", src.file("large"), RLIM_INFINITY, true});
    else
        std::printf("note: no user namespace may mount a tmpfs here; that run is left out\n");

    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        hx::ZeltoHandleManager handles;
        handles.SetOwnHandle(zelto::Handle(0x01000001, 0x000A0001));
        SpyClient owner(handles);
        // The end goes first: its close lets the child end.
        std::unique_ptr<Child> child;
        block_test::StackEnd end;
        end.Receive(owner, Worker());
        const unsigned int port = end.Listen();
        ASSERT_NE(port, 0u);
        const std::string receiver = HX_FT_RECEIVER;
        std::vector<std::string> argv{receiver, std::to_string(port), dst.path()};
        if (run.tmpfs)
            argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                    "mount -t tmpfs -o size=1m tmpfs \"$1\" && exec \"$0\" \"$2\" \"$1\"", receiver, dst.path(),
                    std::to_string(port)};
        child.reset(new Child(argv, run.limit));
        ASSERT_TRUE(end.Accept());
        end.Join(owner, Worker());
        ASSERT_TRUE(stack_test::Eventually([&] { return block_test::StackEnd::Numbered(owner); }));
        zelto::Handle block;
        ASSERT_EQ(owner.AddSendFile(hx::io::Path(run.file, true), hx::io::Path(), zelto::Handle(), block,
                                    FileTransferClient::UserTokenPtr()),
                  hx::NoError);
        EXPECT_EQ(child->Line(), "result " + std::to_string(hx::hx_CouldNotWriteFile) + "\n");
        ASSERT_TRUE(stack_test::Eventually([&] { return owner.Cancels().size() == 1; }));
        EXPECT_EQ(owner.Cancels()[0], block);
        EXPECT_EQ(Tree(dst.path()), "d " + dst.path() + " \n");
    }
}

TEST(FileTransferDiskTest, ABlockLargerThanTheFreeSpaceIsRefusedBeforeAFileIsMade) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const NetFileInfoPtr info = s.owner.Offer("huge", "", BlockTransferRMI::BlockProperties::BlockTypeFile,
                                              "first segment only", 1ull << 46);
    ASSERT_TRUE(s.Linked(1));
    const Event end = s.Download(hx::io::Path(dst.path(), false), info->mBlockHandle);
    EXPECT_EQ(end.error, hx::hx_CouldNotWriteFile);
    EXPECT_EQ(Tree(dst.path()), "d " + dst.path() + " \n");
    EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(info->mBlockHandle); }));
}

}  // namespace
