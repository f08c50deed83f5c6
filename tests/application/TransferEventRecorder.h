#pragma once
// Fixtures of the transfer providers' tests: a receiver of the providers'
// event signals, connected as the facade connects them (slots without a
// thread of their own), which keeps every event with copies of its
// arguments (a memory block's copy shares an owned payload) and the thread
// it came on; and a participant: a provider with such a receiver and its
// view of a connection, detached before the provider goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/ControlConnector.h"
#include "PeerConnection.h"
#include "ServiceProviderForXmlTransfer.h"
#include "ServiceProviderInterface.h"
#include "delegate/SignalObserver.h"
#include "threading/ThreadInfo.h"
#include "handles/ZeltoHandleManager.h"

namespace transfer_test {

// One event as a signal carried it.
struct TransferEvent {
    // "single", "double", "memory" or "list".
    std::string signal;
    // The handles before the event id, in argument order.
    std::vector<zelto::Handle> handles;
    zelto::EventId event = 0;
    hx::ErrorID result = hx::NoError;
    bool wait = false;
    // Memory blocks: whether mData was null, mLength, mText, and the block
    // itself (a copy, which shares an owned payload).
    bool nullData = true;
    std::int32_t length = 0;
    std::string text;
    zelto::MemoryBlock block;
    // Handle lists.
    std::vector<zelto::Handle> list;
    unsigned long thread = 0;
};

class TransferEventRecorder : public hx::delegate::comfort::CallBack {
public:
    TransferEventRecorder() {}
    explicit TransferEventRecorder(al::BlockServiceProviderInterface& provider) { Listen(provider); }
    ~TransferEventRecorder() { disconnect_all(); }

    // Connects the four signals of a block provider.
    void Listen(al::BlockServiceProviderInterface& provider) {
        provider.mSingleHandleEvent.connect(this, &TransferEventRecorder::Single);
        provider.mDoubleHandleEvent.connect(this, &TransferEventRecorder::Double);
        provider.mMemoryBlockEvent.connect(this, &TransferEventRecorder::Memory);
        provider.mHandleListEvent.connect(this, &TransferEventRecorder::List);
    }
    // Connects the memory-block signal of an XML-transfer provider.
    void Listen(al::ServiceProviderForXmlTransfer& provider) {
        provider.mMemoryBlockEvent.connect(this, &TransferEventRecorder::Memory);
    }

    void Single(zelto::Handle h, zelto::EventId event, hx::ErrorID result) {
        TransferEvent e = Make("single", event, result, false);
        e.handles = {h};
        Push(e);
    }
    void Double(zelto::Handle a, zelto::Handle b, zelto::Handle c, zelto::EventId event, hx::ErrorID result,
                bool wait) {
        TransferEvent e = Make("double", event, result, wait);
        e.handles = {a, b, c};
        Push(e);
    }
    void Memory(zelto::Handle a, zelto::Handle b, const zelto::MemoryBlock& block, zelto::EventId event,
                hx::ErrorID result, bool wait) {
        TransferEvent e = Make("memory", event, result, wait);
        e.handles = {a, b};
        e.nullData = block.mData == nullptr;
        e.length = block.mLength;
        e.text = block.mText;
        e.block = block;
        Push(e);
    }
    void List(zelto::Handle a, zelto::Handle b, const std::vector<zelto::Handle>& list, zelto::EventId event,
              hx::ErrorID result, bool wait) {
        TransferEvent e = Make("list", event, result, wait);
        e.handles = {a, b};
        e.list = list;
        Push(e);
    }

    std::vector<TransferEvent> Events() {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }
    // The events with id event, in order.
    std::vector<TransferEvent> Of(zelto::EventId event) {
        std::vector<TransferEvent> out;
        for (const TransferEvent& e : Events())
            if (e.event == event) out.push_back(e);
        return out;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents.size();
    }
    // Waits (bounded, 60 s) until n events with id event have come.
    bool WaitFor(zelto::EventId event, std::size_t n = 1) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(60), [&] {
            std::size_t count = 0;
            for (const TransferEvent& e : mEvents) count += e.event == event ? 1 : 0;
            return count >= n;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.clear();
    }

private:
    static TransferEvent Make(const char* signal, zelto::EventId event, hx::ErrorID result, bool wait) {
        TransferEvent e;
        e.signal = signal;
        e.event = event;
        e.result = result;
        e.wait = wait;
        e.thread = hx::threading::GetCurrentThreadId();
        return e;
    }
    void Push(const TransferEvent& e) {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mCv.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<TransferEvent> mEvents;
};

// One participant: its handles, the provider make() builds over them, the
// receiver of the provider's events and its view of the connection stack.
template <class Provider>
class TransferParticipant {
public:
    typedef std::function<Provider*(hx::ZeltoHandleManager&)> Maker;

    TransferParticipant(const zelto::Handle& own, const hx::smart_ptr::Ptr<sl::ControlConnector>& stack,
                        const Maker& make) {
        handles.SetOwnHandle(own);
        provider.reset(make(handles));
        recorder.Listen(*provider);
        hx::smart_ptr::Ptr<sl::ControlConnector> connector(stack);
        peer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(connector));
    }
    ~TransferParticipant() { Leave(); }
    TransferParticipant(const TransferParticipant&) = delete;
    TransferParticipant& operator=(const TransferParticipant&) = delete;

    void Attach(al::ServiceNodeInterface::ServiceDirection direction) {
        EXPECT_EQ(provider->AddPeerConnection(*peer, direction), hx::NoError);
        attached = static_cast<al::ServiceNodeInterface::ServiceDirection>(attached | direction);
    }
    // Detaches what was attached and destroys the provider.
    void Leave() {
        if (provider && attached) {
            EXPECT_EQ(provider->RemovePeerConnection(*peer, attached), hx::NoError);
        }
        attached = static_cast<al::ServiceNodeInterface::ServiceDirection>(0);
        provider.reset();
    }

    hx::ZeltoHandleManager handles;
    TransferEventRecorder recorder;
    std::unique_ptr<Provider> provider;
    hx::smart_ptr::Ptr<al::PeerConnection> peer;
    al::ServiceNodeInterface::ServiceDirection attached = static_cast<al::ServiceNodeInterface::ServiceDirection>(0);
};

// The bytes of a recorded memory block, read now.
inline std::string TransferBlockBytes(const TransferEvent& e) {
    if (!e.block.mData || e.block.mLength <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(e.block.mData), static_cast<std::size_t>(e.block.mLength));
}

}  // namespace transfer_test
