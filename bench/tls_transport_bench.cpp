// The TLS transport beside OpenSSL's own loop in one binary:
//  - the data path driven directly: a connected client and server transport
//    on 127.0.0.1, timer polling off, pumped on this thread (OnSend on the
//    sender, OnReceive on the receiver) with 1 KiB and 64 KiB packets;
//  - the anchor: SSL_write and SSL_read of the same sizes, interleaved,
//    over a non-blocking socket pair with the transport's socket buffers and
//    the cipher suite the transports negotiated;
//  - through the timer: the same packets with the multiplexer polling,
//    beside the ceiling the socket buffers set per tick;
//  - opening a relay tunnel over TLS to the tests' gateway stand-in (TCP
//    connect, verified handshake, request and reply), beside a bare verified
//    SSL_connect to the same stand-in.
//
// Pairs and goals (read by scripts/bench --report):
// | case                             | anchor                      | measure          | goal   |
// | BM_Tls_Pumped/*                  | BM_Anchor_OpenSslLoop/*     | rate             | <= 1.4 |
// | BM_Tls_TimerPolled/*             | -                           | share_of_ceiling | -      |
// | BM_Relay_Open/real_time          | BM_Anchor_SslConnect/real_time | time          | -      |

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "connection_settings/ConnectionSettings.h"
#include "LoopbackStacks.h"
#include "network/RelayTunnelLayer.h"
#include "network/SSLTcpIpDirectLayer_w_Select.h"
#include "command_line/CommandLineInterface.h"
#include "TunnelPeers.h"
#include "io/Path.h"

namespace {

// The socket buffer sizes of the TLS transport, both ways.
constexpr int kTlsBuffer = 8192;

typedef hx::smart_ptr::Ptr<sl::SSLTcpIpDirectLayer_w_Select> TlsPtr;

// A certificate for localhost that is its own trust anchor, as server.crt
// and server.key of a fresh application folder.
const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/tls_bench_XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        const std::string d = name;
        const std::string command = "cd " + d +
                                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt"
                                    " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::abort();
        hx::io::Path::mApplicationDirectory = d + "/";
        const std::string option = " --serverCAFile \"" + d + "/server.crt\" ";
        hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
        return d;
    }();
    return folder;
}

struct Side {
    sl::StackLock control{this, sl::StackLock::CONTROL};
    sl::StackLock write{this, sl::StackLock::WRITE};
    sl::StackLock state{this, sl::StackLock::STATE};
    TlsPtr layer{new sl::SSLTcpIpDirectLayer_w_Select};
    bench_stacks::Delivered delivered;

    explicit Side(bool polling) {
        layer->SetLevelLocks(&write, &control, &state);
        layer->ConnectCallBacks(nullptr, nullptr, &bench_stacks::Delivered::OnRead, &delivered, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        layer->SetTimerPolling(polling);
        layer->LayerInit();
    }
    ~Side() { layer->Detach(); }
};

// A client connected to a server transport that listened for it.
struct TlsPair {
    explicit TlsPair(bool polling) : sender(polling), receiver(polling) {
        Folder();
        const std::uint32_t port = sl::detail::TcpTransport::GetFreePort();
        sl::CONNECTION_SETTINGS s;
        s.network_settings.target_address = "127.0.0.1";
        s.network_settings.target_port = port;
        {
            sl::StackLocks3 locks(&receiver.control, &receiver.write, &receiver.state);
            if (receiver.layer->Listen(s, 1) != hx::NoError) std::abort();
        }
        // The listener needs a moment to bind; the client retries.
        s.network_settings.target_address = "localhost";
        const auto deadline = bench::WaitDeadline();
        while (sender.layer->mState != sl::CONNECTED || receiver.layer->mState != sl::CONNECTED) {
            if (std::chrono::steady_clock::now() > deadline) throw bench::WaitTimedOut("the TLS pair to connect");
            if (sender.layer->mState == sl::CLOSED) {
                sl::StackLocks3 locks(&sender.control, &sender.write, &sender.state);
                sender.layer->Connect(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Post(sl::SerialScatterGatherPtr& packet) {
        {
            sl::StackGuard read(receiver.control);
            sl::SerialScatterGather unused;
            if (receiver.layer->Read(packet->size(), unused, nullptr) != hx::NoError) std::abort();
        }
        sl::StackGuard write(sender.write);
        if (sender.layer->Write(packet) != hx::NoError) std::abort();
    }
    Side sender;
    Side receiver;
};

void BM_Tls_Pumped(benchmark::State& state) {
    TlsPair pair(false);
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::uint64_t total = 0;
    for (auto _ : state) {
        pair.Post(packet);
        total += bytes.size();
        bench::TurnBound bound("the pumped bytes");
        while (pair.receiver.delivered.Bytes() < total) {
            bound.Check();
            pair.sender.layer->OnSend();
            pair.receiver.layer->OnReceive();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_Tls_Pumped)->Arg(1024)->Arg(65536);

// The anchor: OpenSSL alone, with the same certificate and version bounds,
// over a loopback pair with the transport's socket buffers (8192 bytes each
// way): non-blocking, SSL_write (partial writes on) and SSL_read of the same
// sizes interleaved on this thread, as the pumped transports are. With the
// system's own buffers a 64 KiB write would go out in one turn while the
// transport's fixed buffers take several.
void BM_Anchor_OpenSslLoop(benchmark::State& state) {
    const std::string folder = Folder();
    bench_stacks::RawPair pair(kTlsBuffer, kTlsBuffer);
    const int out = pair.out;
    const int in = pair.in;

    SSL_CTX* serverCtx = sl::SSLTcpIpDirectLayer_w_Select::setupServerCtx();
    SSL_CTX* clientCtx = sl::SSLTcpIpDirectLayer_w_Select::setupClientCtx();
    SSL* server = SSL_new(serverCtx);
    SSL* client = SSL_new(clientCtx);
    SSL_set_fd(server, in);
    SSL_set_fd(client, out);
    sl::SSLTcpIpDirectLayer_w_Select::expectPeerName(client, "localhost");
    std::thread accepting([&] {
        if (SSL_accept(server) != 1) std::abort();
    });
    if (SSL_connect(client) != 1) std::abort();
    accepting.join();
    state.SetLabel(SSL_get_cipher_name(client));
    SSL_set_mode(client, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    int one = 1;
    ::ioctl(out, FIONBIO, &one);
    ::ioctl(in, FIONBIO, &one);

    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    std::string buffer(bytes.size(), '\0');
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::size_t sent = 0, got = 0;
        bench::TurnBound bound("the anchor's bytes");
        while (got < bytes.size()) {
            bound.Check();
            if (sent < bytes.size()) {
                const int w = SSL_write(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
                if (w > 0) {
                    sent += static_cast<std::size_t>(w);
                } else if (SSL_get_error(client, w) != SSL_ERROR_WANT_WRITE) {
                    std::abort();
                }
            }
            const int r = SSL_read(server, &buffer[got], static_cast<int>(buffer.size() - got));
            if (r > 0) {
                got += static_cast<std::size_t>(r);
            } else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ) {
                std::abort();
            }
        }
        total += bytes.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
}
BENCHMARK(BM_Anchor_OpenSslLoop)->Arg(1024)->Arg(65536);

void BM_Tls_TimerPolled(benchmark::State& state) {
    TlsPair pair(true);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bench_stacks::TimerPolledThroughput(state, bytes.size(), [&] { pair.Post(packet); },
                                        [&](std::uint64_t total) { pair.receiver.delivered.WaitFor(total); });
}
BENCHMARK(BM_Tls_TimerPolled)->Arg(1024)->Arg(65536)->UseRealTime()->MinTime(2.0);

// The tests' relay-gateway stand-in over TLS with the localhost certificate,
// answering every request with its OK and then holding the connection; one
// for the whole run.
std::uint32_t RelayGatewayPort() {
    static std::unique_ptr<bench_peers::Child> gateway;
    static const std::uint32_t port = [] {
        const std::string d = Folder();
        gateway.reset(new bench_peers::Child(std::string("/usr/bin/python3 ") + HX_RELAY_GATEWAY + " --quiet --cert " +
                                                 d + "/server.crt --key " + d + "/server.key",
                                             false));
        if (gateway->First().compare(0, 5, "PORT ") != 0) std::abort();
        return static_cast<std::uint32_t>(std::atoi(gateway->First().c_str() + 5));
    }();
    return port;
}

void BM_Relay_Open(benchmark::State& state) {
    sl::RelayTunnelLayer::g_tlsGatewayPort = RelayGatewayPort();
    sl::CONNECTION_SETTINGS s;
    s.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_PORT_443;
    s.network_settings.tunnel_gw_address = "localhost";
    s.network_settings.target_address = "srv";
    s.network_settings.target_port = 16501;
    for (auto _ : state) {
        bench_peers::Above above;
        hx::smart_ptr::Ptr<sl::RelayTunnelLayer> relay(new sl::RelayTunnelLayer);
        relay->SetLevelLocks(&above.write, &above.control, &above.state);
        relay->ConnectCallBacks(&bench_peers::Above::OnWrite, &above, &bench_peers::Above::OnRead, &above,
                                &bench_peers::Above::OnConnected, &above, &bench_peers::Above::OnListening, &above,
                                &bench_peers::Above::OnClosed, &above, &bench_peers::Above::OnAccepted, &above);
        {
            sl::StackLocks3 locks(&above.control, &above.write, &above.state);
            relay->Connect(s);
        }
        if (!above.Wait(&bench_peers::Above::connects, 1)) {
            state.SkipWithError("the relay did not open");
            relay->Detach();
            break;
        }
        state.PauseTiming();
        {
            sl::StackLocks3 locks(&above.control, &above.write, &above.state);
            relay->Close(hx::sl_UserCancelsConnection);
        }
        above.Wait(&bench_peers::Above::closes, 1);
        relay->Detach();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Relay_Open)->UseRealTime();

void BM_Anchor_SslConnect(benchmark::State& state) {
    const std::uint32_t port = RelayGatewayPort();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, (Folder() + "/server.crt").c_str(), nullptr) != 1) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) != 1) {
            state.SkipWithError("SSL_connect failed");
            SSL_free(ssl);
            ::close(fd);
            break;
        }
        state.PauseTiming();
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
        state.ResumeTiming();
    }
    SSL_CTX_free(ctx);
}
BENCHMARK(BM_Anchor_SslConnect)->UseRealTime();

}  // namespace

