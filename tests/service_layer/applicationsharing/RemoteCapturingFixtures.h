#pragma once
// Stand-ins for the remote capturing tests, the fuzz target and its seeds:
// - InProcessBlocks: named shared memory for one process (this platform has
//   none): a block created under a name is found again by that name.
// - EngineLog and FakeEngine: a capture engine that records every call (with
//   its thread) and hands out pictures of a set size.
// - ProbeServer: a server whose answers are kept instead of sent, with its
//   engine set from outside and a way to wait for its queue.

#include <sys/sem.h>
#include <sys/shm.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "applicationsharing/RemoteSystemCapturingServer.h"
#include "applicationsharing/SharedBitmapReference.h"
#include "applicationsharing/SystemCapturing.h"
#include "graphic/Bitmap.h"
#include "io/SharedMemory2.h"
#include "io/linux/SharedMemory_SVR4.h"
#include "threading/ThreadObj.h"

namespace remote_test {

using hx::smart_ptr::Ptr;

// Waits until event's ticks have all been counted down. A wait that finds
// the count at 0 before the signal is raised reports "nothing" (5): the
// work is done then as well.
inline bool Finished(Ptr<hx::threading::CountableEvent>& event, unsigned timeoutMs) {
    const hx::threading::EVENT result = hx::threading::WaitForObject(event, timeoutMs);
    return result == hx::threading::EVENT_SIGNALED ||
           (result == hx::threading::EVENT_NOTHING && event->GetTicks() == 0);
}

// Named blocks of this process: private segments kept by name.
class InProcessBlocks {
public:
    InProcessBlocks() { mOld = service::applicationsharing::SharedBitmapReference::SetBlockProvider(&Provide); }
    ~InProcessBlocks() {
        service::applicationsharing::SharedBitmapReference::SetBlockProvider(mOld);
        std::lock_guard<std::mutex> hold(Table().mutex);
        // A private semaphore outlives the process unless it is removed.
        for (const auto& block : Table().blocks)
            if (auto* svr4 = dynamic_cast<hx::io::SharedMemory_SVR4*>(block.second.get()))
                semctl(svr4->GetSemId(), 0, IPC_RMID);
        Table().blocks.clear();
    }
    InProcessBlocks(const InProcessBlocks&) = delete;
    InProcessBlocks& operator=(const InProcessBlocks&) = delete;

    // Creates a block of size bytes under name (as another process would).
    static Ptr<hx::io::SharedMemory2> Make(const std::string& name, unsigned size) {
        Ptr<hx::io::SharedMemory2> block = hx::io::SharedMemory2::Create(size, 6);
        // A private segment outlives the process unless it is removed: it
        // goes now from the system and with the block's mapping from memory
        // (every user of the block here shares that one mapping).
        if (auto* svr4 = dynamic_cast<hx::io::SharedMemory_SVR4*>(block.get()))
            shmctl(svr4->GetShmId(), IPC_RMID, nullptr);
        std::lock_guard<std::mutex> hold(Table().mutex);
        Table().blocks[name] = block;
        return block;
    }

private:
    struct Blocks {
        std::mutex mutex;
        std::map<std::string, Ptr<hx::io::SharedMemory2>> blocks;
    };
    static Blocks& Table() {
        static Blocks blocks;
        return blocks;
    }
    static Ptr<hx::io::SharedMemory2> Provide(const std::string& name, unsigned size, bool create) {
        if (create) return Make(name, size);
        std::lock_guard<std::mutex> hold(Table().mutex);
        auto it = Table().blocks.find(name);
        return it == Table().blocks.end() ? Ptr<hx::io::SharedMemory2>() : it->second;
    }

    service::applicationsharing::SharedBitmapReference::BlockProvider mOld;
};

// One engine call: its name, window, thread, and whether the engine still
// lived.
struct EngineCall {
    std::string name;
    unsigned window;
    std::thread::id thread;
    bool engineAlive;
};

// Outlives the engine, so that calls after its release would show.
struct EngineLog {
    std::mutex mutex;
    std::vector<EngineCall> calls;
    bool alive = true;
    int engines = 0;

    void Add(const std::string& name, unsigned window) {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(EngineCall{name, window, std::this_thread::get_id(), alive});
    }
    std::vector<EngineCall> Calls() {
        std::lock_guard<std::mutex> hold(mutex);
        return calls;
    }
    void Forget() {
        std::lock_guard<std::mutex> hold(mutex);
        calls.clear();
    }
};

class FakeEngine : public service_layer::SystemCapturing {
public:
    explicit FakeEngine(EngineLog& log) : mLog(log) {
        std::lock_guard<std::mutex> hold(mLog.mutex);
        ++mLog.engines;
        mLog.alive = true;
    }
    ~FakeEngine() override {
        std::lock_guard<std::mutex> hold(mLog.mutex);
        mLog.alive = false;
    }

    void Init(hx::windows::TopLevelWindowInfoList*, Ptr<hx::threading::ThreadInfo>&) override { mLog.Add("Init", 0); }
    void TriggerCapturing() override { mLog.Add("TriggerCapturing", 0); }
    bool GetChangedWindowRegion(hx::Region& out, unsigned window) const override {
        mLog.Add("GetChangedWindowRegion", window);
        out.AssignUnion(hx::Region(hx::Rect(0, 0, static_cast<int>(window), 1)));
        return true;
    }
    Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region&, unsigned window, unsigned, bool) override {
        mLog.Add("GetWindowRegionContent", window);
        if (mWidth < 0) return Ptr<hx::Bitmap>();
        Ptr<hx::Bitmap> image(new hx::Bitmap(mWidth, mHeight, false, 0));
        for (int y = 0; y < mHeight; ++y)
            for (int x = 0; x < mWidth; ++x) image->GetPixels()[y * mWidth + x] = 0x00010000u * y + x;
        image->SetClipping(mClip);
        return image;
    }
    void ResetChangedWindowRegion(const hx::Region&, unsigned window) override {
        mLog.Add("ResetChangedWindowRegion", window);
    }
    void RegisterCapturingRegion(unsigned window, const hx::Region&) override {
        mLog.Add("RegisterCapturingRegion", window);
    }
    void ResetCapturingRegion(unsigned window) override { mLog.Add("ResetCapturingRegion", window); }
    void ResetCapturingRegions() override { mLog.Add("ResetCapturingRegions", 0); }
    bool HasCapturingRegion(unsigned) const override { return false; }

    // The next pictures: width x height (negative: none) clipped to clip.
    void SetPicture(int width, int height, const hx::Region& clip) {
        mWidth = width;
        mHeight = height;
        mClip = clip;
    }

private:
    EngineLog& mLog;
    int mWidth = -1;
    int mHeight = 0;
    hx::Region mClip;
};

class ProbeServer : public service_layer::RemoteSystemCapturingServer {
public:
    ProbeServer(const Ptr<sl::RPC_Server>& server, const std::string& name)
        : RemoteSystemCapturingServer(server, name, false) {
        Start();
    }
    // The thread ends before this object stops being a probe.
    ~ProbeServer() override {
        disconnect_all();
        FinishThread(kFinishTimeoutMs);
    }

    // Gives the server engine before any subscription (it then builds none).
    void SetEngine(service_layer::SystemCapturing* engine) {
        hx::threading::WriterLock hold(this);
        mCapturingEngine = engine;
    }
    service_layer::SystemCapturing* Engine() {
        hx::threading::ReaderLock hold(this);
        return mCapturingEngine;
    }
    const void* WindowList() {
        hx::threading::ReaderLock hold(this);
        return mSingleWindowList;
    }
    ContentPtr Buffer() {
        hx::threading::ReaderLock hold(this);
        return mRegionContent;
    }
    bool HoldsItself() {
        hx::threading::ReaderLock hold(this);
        return static_cast<bool>(mSelfReference);
    }
    // Returns once every request queued before the call has run.
    bool Drain() {
        Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        Execute(&Nothing, done);
        return Finished(done, 10000);
    }

    std::vector<ChangedRegions> ChangedAnswers() {
        std::lock_guard<std::mutex> hold(mAnswersMutex);
        return mChangedAnswers;
    }
    std::vector<ContentPtr> ContentAnswers() {
        std::lock_guard<std::mutex> hold(mAnswersMutex);
        return mContentAnswers;
    }
    void ForgetAnswers() {
        std::lock_guard<std::mutex> hold(mAnswersMutex);
        mChangedAnswers.clear();
        mContentAnswers.clear();
    }

protected:
    void AnswerChangedWindowRegions(const ChangedRegions& regions) override {
        std::lock_guard<std::mutex> hold(mAnswersMutex);
        mChangedAnswers.push_back(regions);
    }
    void AnswerWindowRegionContent(const ContentPtr& content) override {
        std::lock_guard<std::mutex> hold(mAnswersMutex);
        mContentAnswers.push_back(content);
    }

private:
    static void Nothing() {}

    std::mutex mAnswersMutex;
    std::vector<ChangedRegions> mChangedAnswers;
    std::vector<ContentPtr> mContentAnswers;
};

}  // namespace remote_test
