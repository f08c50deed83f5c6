#pragma once
// Loopback listeners for route detection: a listener on an ephemeral port of
// 127.0.0.1 that counts its connections and answers each probe with a
// scripted reply (at once, once the test releases it, or never), and a port
// that refuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"

namespace stack_test {

class ProbeListener {
public:
    // When reply goes out: at once, once Release() was called (so that a
    // probe stays under way for as long as a test needs it), or never.
    enum Answer { AT_ONCE, WHEN_RELEASED, NEVER };

    explicit ProbeListener(std::string reply = "OK\r\n\r\n", Answer answer = AT_ONCE)
        : mReply(std::move(reply)), mAnswer(answer) {
        sockaddr_in address{};
        mFd = hx_test::ListenOnLoopback(16, address);
        if (mFd < 0) return;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~ProbeListener() {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mStop = true;
        }
        mReleased.notify_all();
        if (mThread.joinable()) mThread.join();
        for (int fd : mHeld) ::close(fd);
        ::close(mFd);
    }
    ProbeListener(const ProbeListener&) = delete;
    ProbeListener& operator=(const ProbeListener&) = delete;

    std::int32_t Port() const { return mPort; }
    // Connections accepted so far.
    int Connections() const { return mConnections.load(); }
    // Lets the replies held WHEN_RELEASED go out, now and from now on.
    void Release() {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mAnswer = AT_ONCE;
        }
        mReleased.notify_all();
    }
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
                std::unique_lock<std::mutex> hold(mMutex);
                mRequests.push_back(request);
                if (mAnswer == NEVER) {
                    mHeld.push_back(fd);
                    continue;
                }
                mReleased.wait(hold, [this] { return mAnswer == AT_ONCE || mStop; });
            }
            if (::send(fd, mReply.data(), mReply.size(), MSG_NOSIGNAL) < 0) {
            }
            ::close(fd);
        }
    }

    std::string mReply;
    Answer mAnswer;  // under mMutex
    int mFd = -1;
    std::int32_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    mutable std::mutex mMutex;
    std::condition_variable mReleased;
    std::vector<std::string> mRequests;
    std::vector<int> mHeld;  // the listener thread's only
    std::thread mThread;
};

}  // namespace stack_test
