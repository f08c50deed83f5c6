#pragma once
// hx_test::ListenOnLoopback / ConnectToLoopback: plain TCP sockets on
// 127.0.0.1 for the peers of transport tests, benchmark anchors and fuzz
// rigs: a listener on a port the system picks, and a client of a port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace hx_test {

// A socket (of type, SOCK_STREAM with flags such as SOCK_CLOEXEC) listening
// on 127.0.0.1 with backlog, on a port the system picked; its address goes
// to address. Socket buffer sizes other than 0 are set before it listens,
// so that the accepted sockets have them. -1 when it cannot listen.
inline int ListenOnLoopback(int backlog, sockaddr_in& address, int type = SOCK_STREAM | SOCK_CLOEXEC,
                            int sendBuffer = 0, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    if (sendBuffer) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (receiveBuffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    address = sockaddr_in();
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client of 127.0.0.1:port (of type, as above), connected; -1 when the
// connect fails.
inline int ConnectToLoopback(std::uint16_t port, int type = SOCK_STREAM | SOCK_CLOEXEC) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace hx_test
