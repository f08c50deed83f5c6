// The HTTP polling tunnel beside libcurl's own loop in one binary, both
// through tinyproxy to the tests' Python gateway stand-in on 127.0.0.1:
//  - 64 KiB writes: the tunnel connected, each write waited for until its
//    write-finished report, beside one libcurl handle posting the same
//    bodies (the 6-byte head and 64 KiB) to the same stand-in through the
//    same proxy, each on a connection of its own and each followed by the
//    tunnel's pause after traffic, as the tunnel's cycle does. The same
//    posts on one kept-alive connection with no pause are shown without a
//    goal: they do less work, since the tunnel opens a fresh connection
//    (through the proxy, which opens one to the gateway) for every request
//    that carries data, so that no body is ever sent twice, and waits its
//    2 ms pause before the next cycle gathers the next write;
//  - one 100-byte round trip through the echoing stand-in: a write and the
//    read of its echo, beside one plain POST of the same body;
//  - an idle tunnel's requests per second, counted over 3 s after its
//    pauses have grown (the poller's clock only counts them).
//
// Goals: the tunnel's writes at least half of libcurl's cycle's bytes per
// second; at most 2 requests per second while idle; the round trip's
// added latency is reported beside the plain POST.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                  | anchor                           | measure             | goal |
// | BM_Tunnel_Write64K/real_time          | BM_Anchor_CurlCycle64K/real_time | rate                | <= 2 |
// | BM_Tunnel_Write64K/real_time          | BM_Anchor_CurlPost64K/real_time  | rate                | -    |
// | BM_Tunnel_RoundTrip100/real_time      | BM_Anchor_CurlPost100/real_time  | time                | -    |
// | BM_Tunnel_Idle/iterations:1/real_time | -                                | requests_per_second | <= 2 |

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection_settings/ConnectionSettings.h"
#include "network/HTTPTunnelLayer.h"
#include "network/TcpTransport.h"
#include "network/TunnelCurl.h"
#include "TunnelPeers.h"

namespace {

using bench_peers::Above;
using bench_peers::Accepts;
using bench_peers::Child;

// The stand-in (quiet; echoing when asked) and tinyproxy in front of it.
struct Route {
    std::unique_ptr<Child> gateway;
    std::unique_ptr<Child> proxy;
    std::uint32_t gatewayPort = 0;
    std::uint32_t proxyPort = 0;
    std::string folder;

    explicit Route(bool echo) {
        gateway.reset(new Child(std::string("/usr/bin/python3 ") + HX_HTTP_GATEWAY + " --quiet" +
                                    (echo ? " --echo" : ""),
                                false));
        if (gateway->First().compare(0, 5, "PORT ") == 0) gatewayPort = std::atoi(gateway->First().c_str() + 5);
        char name[] = "/tmp/http_tunnel_bench_XXXXXX";
        if (!::mkdtemp(name)) return;
        folder = name;
        proxyPort = sl::detail::TcpTransport::GetFreePort();
        std::ofstream(folder + "/tinyproxy.conf") << "Port " << proxyPort
                                                  << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                     "LogLevel Critical\nAllow 127.0.0.1\n";
        proxy.reset(new Child("tinyproxy -d -c " + folder + "/tinyproxy.conf >/dev/null 2>&1", true));
        for (int i = 0; i < 500 && !Accepts(proxyPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Route() {
        proxy.reset();
        gateway.reset();
        if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    }
    bool Ready() const { return gatewayPort != 0 && Accepts(proxyPort); }

    // One route of each kind for the whole run: Google Benchmark calls a
    // benchmark several times, and a fresh proxy each time would race the
    // one before for its port.
    static Route& Shared(bool echo) {
        static Route sink(false), echoing(true);
        return echo ? echoing : sink;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(gatewayPort) + path;
    }
};

// A tunnel through the route's proxy, connected.
struct Connected {
    Above above;
    hx::smart_ptr::Ptr<sl::HTTPTunnelLayer> tunnel{new sl::HTTPTunnelLayer};

    Connected(const Route& route, bool viaProxy, std::function<std::uint32_t(std::uint32_t)> clock = nullptr) {
        sl::HTTPTunnelLayer::g_gatewayPort = route.gatewayPort;
        tunnel->SetLevelLocks(&above.write, &above.control, &above.state);
        tunnel->ConnectCallBacks(&Above::OnWrite, &above, &Above::OnRead, &above, &Above::OnConnected, &above,
                                 &Above::OnListening, &above, &Above::OnClosed, &above, &Above::OnAccepted, &above);
        if (clock) tunnel->SetPauseClock(clock);
        sl::CONNECTION_SETTINGS s;
        s.network_settings.access = sl::NETWORK_SETTINGS::PROXY_HTTP_POST;
        s.network_settings.tunnel_gw_address = "127.0.0.1";
        s.network_settings.target_address = "srv";
        s.network_settings.target_port = 16501;
        if (viaProxy) {
            s.network_settings.proxy_addr = "127.0.0.1";
            s.network_settings.proxy_port = route.proxyPort;
        }
        sl::StackLocks3 locks(&above.control, &above.write, &above.state);
        tunnel->Connect(s);
    }
    ~Connected() {
        {
            sl::StackLocks3 locks(&above.control, &above.write, &above.state);
            tunnel->Close(hx::sl_UserCancelsConnection);
        }
        above.Wait(&Above::closes, 1);
        tunnel->Detach();
    }
    bool Ready() { return above.Wait(&Above::connects, 1); }
    void Write(sl::SerialScatterGatherPtr& packet) {
        sl::StackGuard write(above.write);
        tunnel->Write(packet);
    }
    void Read(unsigned long n) {
        sl::StackGuard read(above.control);
        sl::SerialScatterGather unused;
        tunnel->Read(n, unused, nullptr);
    }
};

sl::SerialScatterGatherPtr Packet(std::size_t n) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    const std::string bytes(n, 'b');
    p->push_back(bytes.data(), static_cast<std::uint32_t>(n));
    return p;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::size_t Keep(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// A libcurl handle through the route's proxy, with the tunnel's headers,
// posting to the tunnel that a connect request (on a handle of its own, as
// the tunnel makes it) opened at the stand-in.
struct CurlLoop {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    std::string head;

    static CURL* Handle(const Route& route, const std::string& path) {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_PROXY, "127.0.0.1");
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(route.proxyPort));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, sl::kTunnelUserAgent);
        curl_easy_setopt(curl, CURLOPT_URL, route.Url(path).c_str());
        return curl;
    }

    // With fresh, each post goes on a connection of its own, closed after,
    // as the tunnel sends a body that carries data.
    explicit CurlLoop(const Route& route, bool fresh = false) {
        sl::InitTunnelCurl();
        std::string answer;
        const std::string connect = sl::HTTPTunnelLayer::ConnectBody("srv:16501");
        CURL* opener = Handle(route, "/connect.cgi");
        curl_easy_setopt(opener, CURLOPT_WRITEFUNCTION, &Keep);
        curl_easy_setopt(opener, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(opener, CURLOPT_POSTFIELDSIZE, static_cast<long>(connect.size()));
        curl_easy_setopt(opener, CURLOPT_POSTFIELDS, connect.data());
        std::uint32_t id = 0;
        if (curl_easy_perform(opener) == CURLE_OK)
            sl::HTTPTunnelLayer::ParseConnectAnswer(answer.data(), answer.size(), &id);
        curl_easy_cleanup(opener);
        head = sl::HTTPTunnelLayer::TransferHead(id);
        curl = Handle(route, "/transfer.cgi");
        headers = curl_slist_append(curl_slist_append(nullptr, "Content-Type: text/html"), "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
    }
    ~CurlLoop() {
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
    // Posts body, sent again (as the tunnel does) when tinyproxy closed the
    // connection just as it was reused; true for a 200.
    bool Post(const std::string& body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        CURLcode code = CURLE_SEND_ERROR;
        for (int attempt = 0; attempt < sl::HTTPTunnelLayer::kAttempts && code == CURLE_SEND_ERROR; ++attempt)
            code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return code == CURLE_OK && status == 200;
    }
};

void BM_Tunnel_Write64K(benchmark::State& state) {
    Route& route = Route::Shared(false);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    Connected c(route, true);
    if (!c.Ready()) return state.SkipWithError("the tunnel did not connect");
    sl::SerialScatterGatherPtr packet = Packet(64 * 1024);
    long written = 0;
    auto once = [&] {
        c.Write(packet);
        return c.above.Wait(&Above::writes, ++written);
    };
    // The first write waits out the idle pause; the timed ones follow traffic.
    if (!once()) return state.SkipWithError("a write failed");
    for (auto _ : state)
        if (!once()) return state.SkipWithError("a write failed");
    state.SetBytesProcessed(state.iterations() * 64 * 1024);
}
BENCHMARK(BM_Tunnel_Write64K)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Anchor_CurlPost64K(benchmark::State& state) {
    Route& route = Route::Shared(false);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    CurlLoop loop(route);
    const std::string body = loop.head + std::string(64 * 1024, 'b');
    for (auto _ : state)
        if (!loop.Post(body)) return state.SkipWithError("a post failed");
    state.SetBytesProcessed(state.iterations() * 64 * 1024);
}
BENCHMARK(BM_Anchor_CurlPost64K)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tunnel's cycle done by libcurl: a post on a fresh connection, then the
// pause after traffic.
void BM_Anchor_CurlCycle64K(benchmark::State& state) {
    Route& route = Route::Shared(false);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    CurlLoop loop(route, true);
    const std::string body = loop.head + std::string(64 * 1024, 'b');
    for (auto _ : state) {
        if (!loop.Post(body)) return state.SkipWithError("a post failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(sl::HTTPTunnelLayer::kBusyPause));
    }
    state.SetBytesProcessed(state.iterations() * 64 * 1024);
}
BENCHMARK(BM_Anchor_CurlCycle64K)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Tunnel_RoundTrip100(benchmark::State& state) {
    Route& route = Route::Shared(true);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    Connected c(route, true);
    if (!c.Ready()) return state.SkipWithError("the tunnel did not connect");
    sl::SerialScatterGatherPtr packet = Packet(100);
    long read = 0;
    auto once = [&] {
        c.Write(packet);
        c.Read(100);
        return c.above.Wait(&Above::reads, ++read);
    };
    if (!once()) return state.SkipWithError("no echo");
    for (auto _ : state)
        if (!once()) return state.SkipWithError("no echo");
}
BENCHMARK(BM_Tunnel_RoundTrip100)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Anchor_CurlPost100(benchmark::State& state) {
    Route& route = Route::Shared(true);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    CurlLoop loop(route);
    const std::string body = loop.head + std::string(100, 'b');
    for (auto _ : state)
        if (!loop.Post(body)) return state.SkipWithError("a post failed");
}
BENCHMARK(BM_Anchor_CurlPost100)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Tunnel_Idle(benchmark::State& state) {
    Route& route = Route::Shared(true);
    if (!route.Ready()) return state.SkipWithError("no stand-in or proxy");
    std::shared_ptr<std::atomic<long>> cycles = std::make_shared<std::atomic<long>>(0);
    Connected c(route, true, [cycles](std::uint32_t ms) {
        ++*cycles;
        return ms;
    });
    if (!c.Ready()) return state.SkipWithError("the tunnel did not connect");
    double perSecond = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long from = cycles->load();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        perSecond = (cycles->load() - from) / 3.0;
    }
    state.counters["requests_per_second"] = perSecond;
}
BENCHMARK(BM_Tunnel_Idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
