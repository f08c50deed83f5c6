#pragma once
// A remote-control peer of this platform that notes every call it receives
// (after handling it as the peer does), for tests that wait on what a
// partner's calls brought.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "remote_control/linux/RemoteControlPeerClient_linux.h"

namespace channel_test {

class WatchedPeer : public service_layer::RemoteControlPeerClient_linux {
public:
    struct Key {
        zelto::Handle sender;
        std::uint32_t keyval;
        bool pressed;
        std::uint32_t unicode;
        std::uint32_t keysym;
    };
    struct Mouse {
        zelto::Handle sender;
        service_layer::InputEvents::MODIFIERS modifiers;
        hx::Point position;
        std::int16_t wheel;
    };
    ~WatchedPeer() override { disconnect_all(); }

    void HandleRcpControlPeerKeyboard(zelto::Handle& sender, std::uint32_t& keyval, bool& pressed,
                                      std::uint32_t& unicode, std::uint32_t& keysym) override {
        RemoteControlPeerClient_linux::HandleRcpControlPeerKeyboard(sender, keyval, pressed, unicode, keysym);
        std::lock_guard<std::mutex> g(mMutex);
        mKeys.push_back(Key{sender, keyval, pressed, unicode, keysym});
        ++mCalls;
        mCv.notify_all();
    }
    void HandleRcpControlPeerMouse(zelto::Handle& sender, service_layer::InputEvents::MODIFIERS& modifiers,
                                   hx::Point& position, std::int16_t& wheel) override {
        RemoteControlPeerClient_linux::HandleRcpControlPeerMouse(sender, modifiers, position, wheel);
        std::lock_guard<std::mutex> g(mMutex);
        mMice.push_back(Mouse{sender, modifiers, position, wheel});
        ++mCalls;
        mCv.notify_all();
    }

    // Calls handled so far, keys and mouse.
    int Calls() {
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }
    // Waits until n calls have been handled in all; false after 20 s.
    bool WaitCalls(int n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mCalls >= n; });
    }
    std::vector<Key> Keys() {
        std::lock_guard<std::mutex> g(mMutex);
        return mKeys;
    }
    std::vector<Mouse> Mice() {
        std::lock_guard<std::mutex> g(mMutex);
        return mMice;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    int mCalls = 0;
    std::vector<Key> mKeys;
    std::vector<Mouse> mMice;
};

// Sets peer's own handle as its provider does, under the domain lock.
inline void SetOwnHandle(service_layer::RemoteControlPeerClient& peer, const zelto::Handle& handle) {
    hx::threading::Lock lock(peer.GetDomainLock());
    peer.mOwnHandle = handle;
}

}  // namespace channel_test
