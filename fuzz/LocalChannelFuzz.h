#pragma once
// A threadless same-machine endpoint on a private segment (removed at exit)
// with one connected channel ("viewer" hearing from "seedsender"), for the
// segment fuzz targets and their seed programs.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstdlib>
#include <string>

#include "local_channel/ChannelNameLock.h"
#include "connection_settings/ConnectionSettings.h"
#include "local_channel/LocalConnection.h"
#include "local_channel/LocalConnectionLayer.h"
#include "io/linux/SharedMemory_SVR4.h"

namespace fuzz {

struct LocalChannel {
    static constexpr const char* kLocal = "viewer";
    static constexpr const char* kPeer = "seedsender";

    LocalChannel() {
        static char folder[] = "/tmp/hx_fuzz_locks_XXXXXX";
        static const bool made = mkdtemp(folder) != nullptr;
        if (made) sl::ChannelNameLock::SetFolder(folder);
        sl::LocalConnection::SetSegment(sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION, {0, 0x80000});
        endpoint = hx::smart_ptr::Ptr<sl::LocalConnection>(
            new sl::LocalConnection(sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION, false));
        if (!endpoint->HasSegment()) std::abort();
        // Gone once the process detaches.
        auto* shm = dynamic_cast<hx::io::SharedMemory_SVR4*>(endpoint->GetSharedMemory().get());
        shmctl(shm->GetShmId(), IPC_RMID, nullptr);
        semId = shm->GetSemId();
        std::atexit([] { semctl(semId, 0, IPC_RMID); });
        Reconnect();
    }
    // The channel and its layer as a connected stack has them.
    void Reconnect() {
        layer.mState = sl::CONNECTED;
        if (!endpoint->HasChannel(kLocal, kPeer))
            endpoint->Insert(sl::LocalConnection::ChannelName(kLocal, kPeer),
                             sl::LocalConnection::ChannelPtr(new sl::LocalConnection::ChannelDescr(&layer)));
        // The reverse direction, for writers of seeds.
        if (!endpoint->HasChannel(kPeer, kLocal))
            endpoint->Insert(sl::LocalConnection::ChannelName(kPeer, kLocal),
                             sl::LocalConnection::ChannelPtr(new sl::LocalConnection::ChannelDescr(&layer)));
    }

    sl::LocalConnectionLayer layer;
    hx::smart_ptr::Ptr<sl::LocalConnection> endpoint;
    static int semId;
};

inline int LocalChannel::semId = -1;

}  // namespace fuzz
