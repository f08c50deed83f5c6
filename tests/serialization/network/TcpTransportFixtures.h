#pragma once
// Fixtures of the TCP transport tests: either TCP transport driven as a
// stack drives it (starts and closes under the three locks, reads under the
// read lock, writes under the write lock) with a record of every report it
// makes (thread, locks held), peers on 127.0.0.1, a listener whose queue is
// full, the open descriptors of the process, and the timer thread's id.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection_settings/ConnectionSettings.h"
#include "LoopbackSockets.h"
#include "network/SocketEventMultiplexer.h"
#include "../stack/StackFixtures.h"
#include "network/TcpIpDirectLayer_ot.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

namespace tcp_test {

using hx::ErrorID;

// One report a transport made.
struct Event {
    std::string kind;  // write, read, connected, listening, closed, accepted
    ErrorID error = hx::NoError;
    std::string text;  // read: the bytes; listening: the property text
    std::string message;  // read: the message part
    std::uint16_t serviceId = 0;  // read
    bool null = false;  // read: no packet
    const void* packet = nullptr;  // write: the packet reported
    std::uint32_t handle = 0;  // accepted
    std::thread::id thread;
    bool readLock = false, writeLock = false, stateLock = false;
};

// The layer above a transport: the stack's three locks and what reached it.
class Upper {
public:
    sl::StackLock control{this, sl::StackLock::CONTROL};
    sl::StackLock write{this, sl::StackLock::WRITE};
    sl::StackLock state{this, sl::StackLock::STATE};

    // Called, when set, inside the read-finished report (under its locks).
    std::function<void(const Event&)> onRead;
    std::function<void(const Event&)> onConnected;

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }
    std::size_t Count(const std::string& kind) const {
        std::lock_guard<std::mutex> g(mMutex);
        std::size_t n = 0;
        for (const Event& e : mEvents) n += e.kind == kind;
        return n;
    }
    // Waits (20 s at most) until n reports of kind have come.
    bool WaitFor(const std::string& kind, std::size_t n = 1) {
        std::unique_lock<std::mutex> g(mMutex);
        return mArrived.wait_for(g, std::chrono::seconds(20), [&] {
            std::size_t c = 0;
            for (const Event& e : mEvents) c += e.kind == kind;
            return c >= n;
        });
    }
    // The first report of kind (a default one when there is none).
    Event First(const std::string& kind) const {
        std::lock_guard<std::mutex> g(mMutex);
        for (const Event& e : mEvents)
            if (e.kind == kind) return e;
        return Event();
    }
    // The kinds in order, joined by ",".
    std::string Kinds() const {
        std::lock_guard<std::mutex> g(mMutex);
        std::string all;
        for (const Event& e : mEvents) all += (all.empty() ? "" : ",") + e.kind;
        return all;
    }

    static void OnWrite(ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Event event = static_cast<Upper*>(self)->Make("write", e);
        event.packet = p.get();
        event.null = !p;
        static_cast<Upper*>(self)->Record(event);
    }
    static void OnRead(ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Upper* u = static_cast<Upper*>(self);
        Event event = u->Make("read", e);
        event.null = !p;
        if (p) {
            event.text.assign(p->size(), '\0');
            if (p->size()) p->copy(&event.text[0]);
            event.message.assign(p->mMessagePart.size(), '\0');
            if (p->mMessagePart.size()) p->mMessagePart.copy(&event.message[0]);
            event.serviceId = p->mServiceId;
        }
        u->Record(event);
        if (u->onRead) u->onRead(event);
    }
    static void OnConnected(ErrorID e, void* self) {
        Upper* u = static_cast<Upper*>(self);
        const Event event = u->Make("connected", e);
        u->Record(event);
        if (u->onConnected) u->onConnected(event);
    }
    static void OnListening(ErrorID e, const std::string& text, void* self) {
        Event event = static_cast<Upper*>(self)->Make("listening", e);
        event.text = text;
        static_cast<Upper*>(self)->Record(event);
    }
    static void OnClosed(ErrorID e, void* self) { static_cast<Upper*>(self)->Record(static_cast<Upper*>(self)->Make("closed", e)); }
    static void OnAccepted(ErrorID e, sl::AcceptHandle handle, void* self) {
        Event event = static_cast<Upper*>(self)->Make("accepted", e);
        event.handle = handle.Value();
        static_cast<Upper*>(self)->Record(event);
    }

private:
    Event Make(const std::string& kind, ErrorID e) const {
        Event event;
        event.kind = kind;
        event.error = e;
        event.thread = std::this_thread::get_id();
        event.readLock = control.heldByCaller();
        event.writeLock = write.heldByCaller();
        event.stateLock = state.heldByCaller();
        return event;
    }
    void Record(const Event& e) {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mArrived.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<Event> mEvents;
};

enum class Kind { Ot, Select };

inline std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Ot ? "TcpIpDirectLayer_ot" : "TcpIpDirectLayer_w_Select";
}

// A transport of either class with its upper layer.
class Subject {
public:
    virtual ~Subject() {}

    ErrorID Connect(const sl::CONNECTION_SETTINGS& s) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return DoConnect(s);
    }
    ErrorID Listen(const sl::CONNECTION_SETTINGS& s, int backlog) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return DoListen(s, backlog);
    }
    ErrorID Accept(const sl::CONNECTION_SETTINGS& s, sl::AcceptHandle h) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return DoAccept(s, h);
    }
    ErrorID Close(ErrorID reason) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return DoClose(reason);
    }
    ErrorID Read(unsigned long n, sl::SerialScatterGather& packet, bool* done) {
        sl::StackGuard read(upper.control);
        return DoRead(n, packet, done);
    }
    ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        sl::StackGuard write(upper.write);
        return DoWrite(packet);
    }
    // A packet of text, written.
    ErrorID Write(const std::string& text, const void** identity = nullptr) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        if (!text.empty()) packet->push_back(text.data(), static_cast<std::uint32_t>(text.size()));
        if (identity) *identity = packet.get();
        return Write(packet);
    }

    virtual ErrorID DoConnect(const sl::CONNECTION_SETTINGS& s) = 0;
    virtual ErrorID DoListen(const sl::CONNECTION_SETTINGS& s, int backlog) = 0;
    virtual ErrorID DoAccept(const sl::CONNECTION_SETTINGS& s, sl::AcceptHandle h) = 0;
    virtual ErrorID DoClose(ErrorID reason) = 0;
    virtual ErrorID DoRead(unsigned long n, sl::SerialScatterGather& packet, bool* done) = 0;
    virtual ErrorID DoWrite(sl::SerialScatterGatherPtr& packet) = 0;
    virtual std::uint32_t Scheduled() const = 0;
    virtual std::uint32_t Ready() const = 0;
    virtual sl::State State() const = 0;
    virtual std::string Dump() const = 0;
    virtual void SetMaxTimeOut(std::int32_t ms) = 0;
    // Lets the transport go as its owner would.
    virtual void Release() = 0;

    Upper upper;
};

// An exchangeable transport of class T (the TCP transport, a tunnel) with
// its upper layer; its owner lets it go after Detach.
template <class T>
class InterfaceSubject : public Subject {
public:
    InterfaceSubject() : mTransport(new T) {
        mTransport->SetLevelLocks(&upper.write, &upper.control, &upper.state);
        mTransport->ConnectCallBacks(&Upper::OnWrite, &upper, &Upper::OnRead, &upper, &Upper::OnConnected, &upper,
                                     &Upper::OnListening, &upper, &Upper::OnClosed, &upper, &Upper::OnAccepted,
                                     &upper);
    }
    ~InterfaceSubject() override { Release(); }
    ErrorID DoConnect(const sl::CONNECTION_SETTINGS& s) override { return mTransport->Connect(s); }
    ErrorID DoListen(const sl::CONNECTION_SETTINGS& s, int b) override { return mTransport->Listen(s, b); }
    ErrorID DoAccept(const sl::CONNECTION_SETTINGS& s, sl::AcceptHandle h) override {
        return mTransport->Accept(s, h);
    }
    ErrorID DoClose(ErrorID r) override { return mTransport->Close(r); }
    ErrorID DoRead(unsigned long n, sl::SerialScatterGather& p, bool* d) override { return mTransport->Read(n, p, d); }
    ErrorID DoWrite(sl::SerialScatterGatherPtr& p) override { return mTransport->Write(p); }
    std::uint32_t Scheduled() const override { return mTransport->GetScheduledBytes(); }
    std::uint32_t Ready() const override { return mTransport->getReadyReadBytes(); }
    sl::State State() const override { return mTransport->mState; }
    std::string Dump() const override {
        std::ostringstream os;
        os << *mTransport;
        return os.str();
    }
    void SetMaxTimeOut(std::int32_t ms) override { mTransport->mMaxTimeOut = ms; }
    void Release() override {
        if (!mTransport) return;
        mTransport->Detach();
        mTransport = hx::smart_ptr::Ptr<T>();
    }
    hx::smart_ptr::Ptr<T> mTransport;
};

typedef InterfaceSubject<sl::TcpIpDirectLayer_ot> OtSubject;

class SelectSubject : public Subject {
public:
    SelectSubject() : mLayer(new sl::TcpIpDirectLayer_w_Select) {
        mLayer->SetLevelLocks(&upper.write, &upper.control, &upper.state);
        mLayer->ConnectCallBacks(&Upper::OnWrite, &upper, &Upper::OnRead, &upper, &Upper::OnConnected, &upper,
                                 &Upper::OnListening, &upper, &Upper::OnClosed, &upper, &Upper::OnAccepted, &upper,
                                 nullptr, nullptr, nullptr, nullptr);
    }
    ~SelectSubject() override { Release(); }
    ErrorID DoConnect(const sl::CONNECTION_SETTINGS& s) override { return mLayer->Connect(s); }
    ErrorID DoListen(const sl::CONNECTION_SETTINGS& s, int b) override { return mLayer->Listen(s, b); }
    ErrorID DoAccept(const sl::CONNECTION_SETTINGS& s, sl::AcceptHandle h) override { return mLayer->Accept(s, h); }
    ErrorID DoClose(ErrorID r) override { return mLayer->Close(r); }
    ErrorID DoRead(unsigned long n, sl::SerialScatterGather& p, bool* d) override { return mLayer->Read(n, p, d); }
    ErrorID DoWrite(sl::SerialScatterGatherPtr& p) override { return mLayer->Write(p); }
    std::uint32_t Scheduled() const override { return mLayer->GetScheduledBytes(); }
    std::uint32_t Ready() const override { return mLayer->getReadyReadBytes(); }
    sl::State State() const override { return mLayer->mState; }
    std::string Dump() const override {
        std::ostringstream os;
        mLayer->Describe(os);
        return os.str();
    }
    void SetMaxTimeOut(std::int32_t ms) override { mLayer->mMaxTimeOut = ms; }
    void Release() override { mLayer.reset(); }
    std::unique_ptr<sl::TcpIpDirectLayer_w_Select> mLayer;
};

inline std::unique_ptr<Subject> Make(Kind kind) {
    if (kind == Kind::Ot) return std::unique_ptr<Subject>(new OtSubject);
    return std::unique_ptr<Subject>(new SelectSubject);
}

// Settings that reach 127.0.0.1 at port.
inline sl::CONNECTION_SETTINGS To(const std::string& address, std::uint32_t port) {
    sl::CONNECTION_SETTINGS s;
    s.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
    s.network_settings.target_address = address;
    s.network_settings.target_port = port;
    return s;
}

// The descriptors the process has open.
inline std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// "fd -> what it is" for each descriptor, for a failure's message.
inline std::string DescribeDescriptors(const std::vector<int>& fds) {
    std::string text;
    for (const int fd : fds) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        text += (text.empty() ? "" : " ") + std::to_string(fd) + "->" + (n > 0 ? std::string(target, n) : "?");
    }
    return "[" + text + "]";
}

// Starts s's connect under the three locks, as a stack does, and, still
// holding them, waits until a worker of the transport is inside its report
// gate (where it waits for those locks), then detaches it: a stack whose
// locked Connect replaces its transport. The detach must return (a hang
// past 60 s ends the test process with a failure), and once the locks are
// free the worker leaves without reporting anything.
template <class T>
void DetachByTheHolderOfTheLocks(InterfaceSubject<T>& s, const sl::CONNECTION_SETTINGS& settings) {
    std::promise<void> detached;
    std::thread holder([&] {
        sl::StackLocks3 locks(&s.upper.control, &s.upper.write, &s.upper.state);
        EXPECT_EQ(s.DoConnect(settings), hx::NoError);
        EXPECT_TRUE(stack_test::Eventually([&] { return s.mTransport->ReportsUnderWay(); }))
            << "no worker came to report";
        s.mTransport->Detach();
        detached.set_value();
    });
    if (detached.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "Detach by the holder of the stack's locks waits for a worker that waits for those locks";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    holder.join();
    EXPECT_TRUE(stack_test::Eventually([&] { return !s.mTransport->ReportsUnderWay(); }))
        << "the worker did not leave once the locks were free";
    EXPECT_EQ(s.upper.Kinds(), "") << "a report reached the layer above after Detach";
}

// The id of the timer thread, asked from a callback on it.
inline std::thread::id TimerThreadId() {
    static const std::thread::id id = [] {
        std::mutex m;
        std::condition_variable cv;
        std::thread::id seen;
        struct Probe {
            std::mutex* m;
            std::condition_variable* cv;
            std::thread::id* seen;
            static void Tick(void* self, const unsigned long long&) {
                Probe* p = static_cast<Probe*>(self);
                std::lock_guard<std::mutex> g(*p->m);
                *p->seen = std::this_thread::get_id();
                p->cv->notify_all();
            }
        } probe{&m, &cv, &seen};
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        hx::threading::Lockable lock;
        unsigned int handle =
            timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &Probe::Tick, &probe, 1, &lock, "tcp_test::TimerThreadId");
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(20), [&] { return seen != std::thread::id(); });
        }
        timer->KillTimer(handle, &lock);
        return seen;
    }();
    return id;
}

// A listener on 127.0.0.1 that never accepts and whose queue is full: a
// connect to it stays under way.
class FullListener {
public:
    FullListener() {
        sockaddr_in a{};
        mListen = hx_test::ListenOnLoopback(0, a);
        mPort = ntohs(a.sin_port);
        // Clients until one stays unanswered.
        for (int i = 0; i < 8; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            mClients.push_back(c);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                mFull = true;
                break;
            }
        }
    }
    ~FullListener() {
        for (int c : mClients) ::close(c);
        ::close(mListen);
    }
    std::uint32_t Port() const { return mPort; }
    bool Full() const { return mFull; }

private:
    int mListen = -1;
    std::uint32_t mPort = 0;
    bool mFull = false;
    std::vector<int> mClients;
};

// A client of 127.0.0.1:port.
inline int ConnectClient(std::uint32_t port) { return hx_test::ConnectToLoopback(static_cast<std::uint16_t>(port)); }

// Reads from fd until n bytes have come (or its end, or 20 s).
inline std::string ReceiveAll(int fd, std::size_t n) {
    std::string got;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
}

// The open descriptors once no other thread is opening or closing one: two
// readings in a row agree and each descriptor still names something. (A
// reading taken while a descriptor is opened and closed again elsewhere
// counted it, and the test then found it "closed twice".)
inline std::vector<int> SteadyDescriptors() {
    std::vector<int> fds = OpenDescriptors();
    stack_test::Eventually([&] {
        const std::vector<int> again = OpenDescriptors();
        const bool steady = again == fds && DescribeDescriptors(fds).find("->?") == std::string::npos;
        fds = again;
        return steady;
    });
    return fds;
}

// Every TCP transport test: the lock-order check of the stack tests, and the
// descriptors the process had open before it are the ones it has after.
class TcpTransportTestBase : public stack_test::StackTest {
protected:
    void SetUp() override {
        stack_test::StackTest::SetUp();
        // The services that keep descriptors of their own exist before the count.
        hx::LayerTimer::GetDynamicSingletonPtr();
        hx::threading::ThreadPool::GetDynamicSingletonPtr();
        sl::SocketEventMultiplexer_ot::GetDynamicSingletonPtr();
        sl::SocketEventMultiplexer::GetDynamicSingletonPtr();
        TimerThreadId();
        mDescriptors = SteadyDescriptors();
    }
    void TearDown() override {
        const bool same = stack_test::Eventually([&] { return OpenDescriptors() == mDescriptors; });
        EXPECT_TRUE(same) << "descriptors left open or closed twice: before " << DescribeDescriptors(mDescriptors)
                          << ", after " << DescribeDescriptors(OpenDescriptors());
        stack_test::StackTest::TearDown();
    }

private:
    std::vector<int> mDescriptors;
};

}  // namespace tcp_test
