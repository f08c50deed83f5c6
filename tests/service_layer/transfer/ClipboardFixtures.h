#pragma once
// Fixtures of the clipboard client tests: a control that stands for the
// local clipboard (what it hands out and what it was given), a receiver of
// the client's signals, and a client joined with a peer domain on this
// thread (each side's sends reach the other at once).

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BlockTestDomains.h"
#include "CallBacks.h"
#include "transfer/ClipboardClient.h"

namespace clip_test {

using service_layer::ClipboardClient;
using service_layer::ClipboardRMI;
typedef ClipboardRMI::ClipboardFormatList FormatList;
typedef ClipboardRMI::ClipboardFormatListPtr FormatListPtr;

// The local clipboard as a string; what was inserted is kept in order.
class FakeControl : public service::clipboard::ClipboardControl {
public:
    explicit FakeControl(sl::SerialDomain& client) : mClient(client) {}
    FormatListPtr GetCurrentClipboard(hx::mem::MemoryAtomList& content) override {
        std::lock_guard<std::mutex> g(mMutex);
        FormatListPtr list(new FormatList(&mClient));
        ClipboardRMI::ClipboardContent entry;
        entry.mFormat = ClipboardRMI::kFormatText;
        entry.mSize = static_cast<std::uint32_t>(mText.size());
        list->mFormats.push_back(entry);
        if (!mText.empty()) content.push_back(mText.data(), static_cast<std::uint32_t>(mText.size()));
        return list;
    }
    void InsertClipboard(const FormatListPtr&, hx::mem::MemoryAtomList& content) override {
        std::lock_guard<std::mutex> g(mMutex);
        mInserted.push_back(block_test::Bytes(content));
        mText = mInserted.back();
        mLocal = false;
    }
    ChangeSignal& GetClipboardChangeEvent() override { return mChange; }

    // Sets the text and tells of the change.
    void Set(const std::string& text) {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mText = text;
            mLocal = !text.empty();
        }
        mChange();
    }
    std::vector<std::string> Inserted() {
        std::lock_guard<std::mutex> g(mMutex);
        return mInserted;
    }

    static hx::smart_ptr::Ptr<service::clipboard::ClipboardControl> Make(sl::SerialDomain& client) {
        return hx::smart_ptr::Ptr<service::clipboard::ClipboardControl>(new FakeControl(client));
    }

protected:
    // The tests set and connect on one thread: no lock keeps the two apart.
    void ConnectChangeSlot(const hx::delegate::SlotMemento& memento, unsigned int size) override {
        mChange.connect(memento, size);
        bool local;
        {
            std::lock_guard<std::mutex> g(mMutex);
            local = mLocal;
        }
        if (local) mChange(memento);
    }

private:
    sl::SerialDomain& mClient;
    std::mutex mMutex;
    std::string mText;
    bool mLocal = false;
    std::vector<std::string> mInserted;
    ChangeSignal mChange;
};

inline FakeControl& ControlOf(ClipboardClient& client) { return static_cast<FakeControl&>(*client.mPlatformControl); }

// What the client's signals told, in order: "mounted", "unmounted" or
// "ended <code>", each with its block.
class Signals : public hx::delegate::comfort::CallBack {
public:
    explicit Signals(ClipboardClient& client) {
        client.mContentMountedEvent.connect(this, &Signals::Mounted);
        client.mContentUnmountedEvent.connect(this, &Signals::Unmounted);
        client.mDownloadEndedEvent.connect(this, &Signals::Ended);
    }
    ~Signals() { disconnect_all(); }
    void Mounted(zelto::Handle h) { Push("mounted", h); }
    void Unmounted(zelto::Handle h) { Push("unmounted", h); }
    void Ended(hx::ErrorID e, zelto::Handle h) { Push("ended " + std::to_string(static_cast<int>(e)), h); }

    std::vector<std::pair<std::string, zelto::Handle>> Got() {
        std::lock_guard<std::mutex> g(mMutex);
        return mGot;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const auto& e : Got()) out.push_back(e.first);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        mGot.clear();
    }
    // Waits (bounded) until n signals have come.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(60), [&] { return mGot.size() >= n; });
    }

private:
    void Push(const std::string& what, const zelto::Handle& h) {
        std::lock_guard<std::mutex> g(mMutex);
        mGot.emplace_back(what, h);
        mCv.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<std::pair<std::string, zelto::Handle>> mGot;
};

inline std::string Ended(hx::ErrorID e) { return "ended " + std::to_string(static_cast<int>(e)); }

// A client domain joined with a peer domain both ways, each direction
// delivered on a thread of its own: the client's packets reach the peer on
// toPeer's thread, the peer's reach the client on toClient's. Joined on the
// sending thread, a domain's send (and its join, which sends the snapshot)
// takes the receiving domain's lock under its own, and two threads sending
// from both sides could deadlock. One pair of these locks remains, in one
// order: the peer's disconnect calls the client's StopReceive under the
// peer's lock, and the client's lock comes second (the client's StopReceive
// takes it to withdraw the peer's blocks). No thread takes the peer's lock
// under the client's: the client's packets are only queued to toPeer.
class Join {
public:
    Join(sl::SerialDomain& client, sl::SerialDomain& peer) : mClient(client), mPeer(peer) {}
    ~Join() { Part(); }
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

    void Connect() {
        mClient.ConnectSink(mClient.GetChannelId(), mPeer, mToPeer.Description());
        mPeer.ConnectSink(mPeer.GetChannelId(), mClient, mToClient.Description());
    }
    // Each side's disconnect delivers what is still queued to the other.
    void Part() {
        mClient.DisconnectAll(mClient.GetChannelId());
        mPeer.DisconnectAll(mPeer.GetChannelId());
    }
    // Returns once both sides have taken what the other sent so far: first
    // the peer's packets, then the client's, those it sent in answer
    // included (the peer domains of these tests never answer).
    bool Settle() { return mToClient.Settle() && mToPeer.Settle(); }

private:
    sl::SerialDomain& mClient;
    sl::SerialDomain& mPeer;
    hx_test::DeliveryThread mToClient;
    hx_test::DeliveryThread mToPeer;
};

}  // namespace clip_test
