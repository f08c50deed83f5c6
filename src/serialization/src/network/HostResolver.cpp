// Host names to IPv4 addresses, through a resolver tests can replace.

#include "network/HostResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace sl {

namespace {
// Atomic, so a lookup running beside SetHostResolver calls either the old function or the new one.
// It never holds null, which lets ResolveHostName call it unchecked.
std::atomic<HostResolver> g_resolver{&SystemHostResolver};
}  // namespace

bool SystemHostResolver(const std::string& name, std::uint32_t& address) {
    if (name.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // On failure address keeps whatever the caller had in it.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // The cast holds because the hints admit AF_INET results only.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

bool ResolveHostName(const std::string& name, std::uint32_t& address) {
    return g_resolver.load(std::memory_order_acquire)(name, address);
}

HostResolver SetHostResolver(HostResolver resolver) {
    return g_resolver.exchange(resolver ? resolver : &SystemHostResolver, std::memory_order_acq_rel);
}

}  // namespace sl
