#pragma once
// Loopback listeners for route detection: a listener on an ephemeral port of
// 127.0.0.1 that counts its connections and answers each probe with a
// scripted reply (after a delay, or never), and a port that refuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stack_test {

class ProbeListener {
public:
    // reply goes out delayMs after the probe arrived; silent: never.
    explicit ProbeListener(std::string reply = "OK\r\n\r\n", int delayMs = 0, bool silent = false)
        : mReply(std::move(reply)), mDelayMs(delayMs), mSilent(silent) {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(mFd, 16) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~ProbeListener() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        for (int fd : mHeld) ::close(fd);
        ::close(mFd);
    }
    ProbeListener(const ProbeListener&) = delete;
    ProbeListener& operator=(const ProbeListener&) = delete;

    std::int32_t Port() const { return mPort; }
    // Connections accepted so far.
    int Connections() const { return mConnections.load(); }
    // The bytes of every probe received so far, in order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> hold(mMutex);
        return mRequests;
    }

    // A port of 127.0.0.1 that nothing listens on.
    static std::int32_t RefusedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    void serve() {
        while (!mStop) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++mConnections;
            std::string request;
            char buffer[64];
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 2000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) request.assign(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> hold(mMutex);
                mRequests.push_back(request);
            }
            if (mSilent) {
                mHeld.push_back(fd);
                continue;
            }
            for (int waited = 0; waited < mDelayMs && !mStop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::send(fd, mReply.data(), mReply.size(), MSG_NOSIGNAL) < 0) {
            }
            ::close(fd);
        }
    }

    std::string mReply;
    int mDelayMs;
    bool mSilent;
    int mFd = -1;
    std::int32_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    mutable std::mutex mMutex;
    std::vector<std::string> mRequests;
    std::vector<int> mHeld;  // the listener thread's only
    std::thread mThread;
};

}  // namespace stack_test
