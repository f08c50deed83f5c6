#pragma once
// Layers and helpers of the negotiation and checksum tests: a top layer
// that records what it reads, our own writer's packets and the layer lists
// of the chains under test.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/ChecksumLayer.h"
#include "layers/NegotiationLayer.h"
#include "ScriptedWire.h"
#include "../stack/StackFixtures.h"

namespace stack_test {

// A top layer that records the packets read and passes all else through.
template <class Lower>
class ReadRecorder : public sl::TransportStackPolicy<Lower> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        LayerCallBacks down(SL_LAYER_CALLBACK_ARGS);
        down.mReadFinished = {&ReadRecorder::OnRead, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    std::vector<std::string> Packets() {
        std::lock_guard<std::mutex> g(mMutex);
        return mPackets;
    }

private:
    static void OnRead(ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        ReadRecorder* r = static_cast<ReadRecorder*>(self);
        std::string bytes(p ? p->size() : 0, '\0');
        if (!bytes.empty()) p->copy(&bytes[0]);
        std::lock_guard<std::mutex> g(r->mMutex);
        r->mPackets.push_back(bytes);
    }
    std::mutex mMutex;
    std::vector<std::string> mPackets;
};

// The wire form of lists written by our own writer.
inline std::string PacketOf(const sl::ClassVersionList& layers, const sl::ClassVersionList& classes = sl::ClassVersionList(),
                            const sl::ClassVersionList& flagged = sl::ClassVersionList()) {
    hx::mem::MemoryAtomList bytes;
    for (const sl::ClassVersionList* l : {&layers, &classes, &flagged}) {
        const std::uint8_t n = static_cast<std::uint8_t>(l->size());
        bytes.push_back(&n, 1);
        for (const sl::ClassVersion& v : *l) v.Serialize(bytes);
    }
    std::string out(bytes.size(), '\0');
    bytes.copy(&out[0]);
    return out;
}

inline sl::ClassVersionList List(std::initializer_list<sl::ClassVersion> records) {
    sl::ClassVersionList list;
    list.assign(records);
    return list;
}

inline sl::ClassVersion Layer(const char* name, const char* version, const char* compatible) {
    return sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, name, version, compatible);
}

// The layer list of a negotiation layer over the TCP transport.
inline sl::ClassVersionList OwnTcpLayers() {
    return List({Layer("NegotiationLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $"),
                 Layer("TcpIpDirectLayer_w_Select", "$Revision: 1.83 $", "$Revision: 1.62 ")});
}

// A listening TCP transport on 127.0.0.1 that records its reports.
struct Listener {
    Listener() {
        LayerCallBacks up;
        up.mListening = {&Listener::OnListening, this};
        up.mAccepted = {&Listener::OnAccepted, this};
        up.HandTo(listen);
        settings.network_settings.target_address = "127.0.0.1";
    }
    ~Listener() {
        listen.Close(hx::sl_UserCancelsConnection);
        Eventually([&] { return listen.mState == sl::CLOSED; });
    }
    // Listens on a free port and waits until it listens.
    bool Start() {
        port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.network_settings.target_port = port;
        if (listen.Listen(settings, 5) != hx::NoError) return false;
        if (!Eventually([&] {
                std::lock_guard<std::mutex> g(mutex);
                return listened;
            }))
            return false;
        return error == hx::NoError;
    }
    static void OnListening(ErrorID e, const std::string& a, void* self) {
        Listener* l = static_cast<Listener*>(self);
        std::lock_guard<std::mutex> g(l->mutex);
        l->error = e;
        l->address = a;
        l->listened = true;
    }
    static void OnAccepted(ErrorID e, sl::AcceptHandle h, void* self) {
        Listener* l = static_cast<Listener*>(self);
        std::lock_guard<std::mutex> g(l->mutex);
        if (e == hx::NoError) l->handles.push_back(h);
    }
    std::mutex mutex;
    bool listened = false;
    ErrorID error = hx::NoError;
    std::string address;
    std::vector<sl::AcceptHandle> handles;
    sl::TcpIpDirectLayer_w_Select listen;
    sl::CONNECTION_SETTINGS settings;
    unsigned int port = 0;
};

}  // namespace stack_test
