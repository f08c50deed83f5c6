// The downloading participant of the file-transfer disk tests, as a process
// of its own so that the test can limit its file sizes: it connects a
// checksum-chain stack to 127.0.0.1:<port>, downloads the first block the
// peer links into <folder>, and prints "result <code>" with the download's
// result (or "result timeout"). It then waits until the peer closes the
// connection, so that what it sent last (a cancel) reaches the peer.
//
//     ft_receiver <port> <folder>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "../../service_layer/transfer/BlockLoopback.h"
#include "transfer/FileTransferClient.h"

namespace {

using service_layer::FileTransferClient;

class Receiver : public hx::delegate::comfort::CallBack {
public:
    explicit Receiver(FileTransferClient& client) {
        client.mFileLinked.connect(this, &Receiver::Linked);
        client.mFileDownloadFinished.connect(this, &Receiver::Finished);
    }
    ~Receiver() { disconnect_all(); }
    void Linked(FileTransferClient::NetFileInfoPtr info, FileTransferClient*) { Set(mLinked, info); }
    void Finished(hx::ErrorID error, FileTransferClient::NetFileInfoPtr, FileTransferClient*) {
        std::lock_guard<std::mutex> g(mMutex);
        mResult = error;
        mDone = true;
        mCv.notify_all();
    }
    FileTransferClient::NetFileInfoPtr WaitLinked() {
        std::unique_lock<std::mutex> g(mMutex);
        mCv.wait_for(g, std::chrono::seconds(60), [&] { return static_cast<bool>(mLinked); });
        return mLinked;
    }
    bool WaitDone(hx::ErrorID& result) {
        std::unique_lock<std::mutex> g(mMutex);
        if (!mCv.wait_for(g, std::chrono::seconds(60), [&] { return mDone; })) return false;
        result = mResult;
        return true;
    }

private:
    void Set(FileTransferClient::NetFileInfoPtr& slot, const FileTransferClient::NetFileInfoPtr& info) {
        std::lock_guard<std::mutex> g(mMutex);
        if (!slot) slot = info;
        mCv.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    FileTransferClient::NetFileInfoPtr mLinked;
    bool mDone = false;
    hx::ErrorID mResult = hx::NoError;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    hx::ZeltoHandleManager manager;
    manager.SetOwnHandle(zelto::Handle(0x01000002, 0x000B0002));
    FileTransferClient client(manager);
    Receiver receiver(client);
    {
        block_test::StackEnd end;
        end.Receive(client, FileTransferClient::GetWorkerThread()->GetDescription());
        if (!end.ConnectTo(static_cast<unsigned int>(std::stoul(argv[1]))) || !end.Connected()) return 3;
        end.Join(client, FileTransferClient::GetWorkerThread()->GetDescription());
        const FileTransferClient::NetFileInfoPtr linked = receiver.WaitLinked();
        hx::ErrorID result = hx::NoError;
        if (!linked ||
            client.DownloadFile(hx::io::Path(argv[2], false), linked->mBlockHandle,
                                FileTransferClient::UserTokenPtr()) != hx::NoError ||
            !receiver.WaitDone(result)) {
            std::printf("result timeout\n");
            return 4;
        }
        std::printf("result %d\n", static_cast<int>(result));
        std::fflush(stdout);
        end.WaitClosed();
    }
    return 0;
}
