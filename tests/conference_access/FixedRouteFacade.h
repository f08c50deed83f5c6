#pragma once
// A facade whose route detection is a fixed stand-in for the tests: the
// server comes from the settings' server list as detection chooses it (the
// server id the session id's digit pairs give when there is a session id to
// enter, else the list's first server) and the route is the direct one to
// its address and port, marked verified. The result reaches
// DetectionFinished on a pool worker, as a detection's does; requests are
// counted and their settings kept.

#include <atomic>
#include <mutex>
#include <string>

#include "delegate/Signal.h"
#include "threading/ThreadPool.h"
#include "zelto/StandardInterface.h"

namespace conference_test {

class FixedRouteFacade : public zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> {
public:
    typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> Base;
    typedef hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> SettingsPtr;

    FixedRouteFacade(bool ownThread = true) : Base(nullptr, nullptr, ownThread) {}
    ~FixedRouteFacade() override { disconnect_all(); }

    // The server id detection derives from an 8-digit session id.
    static std::int32_t ServerIdOf(const std::string& id) {
        std::int32_t n = 0;
        for (int i = 0; i < 8; i += 2) n = n * 10 + ((id[i + 1] - id[i]) % 10 + 10) % 10;
        return n;
    }

    // The settings of the last request (as they were handed over).
    sl::CONNECTION_SETTINGS LastRequest() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLast;
    }
    int Requests() const { return mRequests.load(); }
    // When set, requests are kept and never answered (the test answers).
    std::atomic<bool> mHold{false};
    // When set, requests go to the facade's own route detection.
    std::atomic<bool> mRealDetection{false};

protected:
    std::string RequestConnectionSettings(const SettingsPtr& settings) override {
        const std::string target = "fixed:" + std::to_string(++mRequests);
        SettingsPtr copy(new sl::CONNECTION_SETTINGS(*settings));
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mLast = *settings;
        }
        if (mRealDetection) return Base::RequestConnectionSettings(settings);
        if (mHold) return target;
        hx::ErrorID error = hx::NoError;
        std::int32_t id = 0;
        if (copy->role > 1 || copy->session_id_type == 2) {
            if (copy->session_id.size() != 8)
                error = hx::sl_WrongID;
            else
                id = ServerIdOf(copy->session_id);
        } else if (copy->server_map && !copy->server_map->empty()) {
            id = copy->server_map->begin()->first;
        }
        const sl::ServerListEntry* entry = error == hx::NoError ? sl::FindServerEntry(copy->server_map, id) : nullptr;
        if (error == hx::NoError && !entry) error = hx::sl_ServerNotFound;
        if (entry) {
            copy->server_id = id;
            copy->network_settings.target_address = entry->mServerAddress;
            copy->network_settings.target_port = static_cast<std::uint32_t>(entry->mPortNumber);
            copy->network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
            copy->network_settings.verified = true;
        }
        typedef hx::delegate::SignalBase<true, std::string, hx::ErrorID, SettingsPtr> Sig;
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
            Sig::PrepareCrossThreadCallback(Sig::MakeMemento(this, &Base::DetectionFinished), target, error, copy,
                                            0ul),
            true);
        return target;
    }

private:
    std::mutex mMutex;
    sl::CONNECTION_SETTINGS mLast;
    std::atomic<int> mRequests{0};
};

}  // namespace conference_test
