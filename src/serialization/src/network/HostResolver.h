#pragma once
// The one place where the transports and route detection turn a host name
// into an IPv4 address. Tests replace the resolver so that no test asks an
// outside name service.

#include <cstdint>
#include <string>

namespace sl {

// Looks name up; true with its first IPv4 address (network byte order) in
// address, false when it has none.
typedef bool (*HostResolver)(const std::string& name, std::uint32_t& address);

// Resolves name through the current resolver.
bool ResolveHostName(const std::string& name, std::uint32_t& address);
// Makes resolver the current one (null: the system's) and returns the one
// it replaces.
HostResolver SetHostResolver(HostResolver resolver);
// The system's resolver: the first AF_INET address getaddrinfo gives.
bool SystemHostResolver(const std::string& name, std::uint32_t& address);

}  // namespace sl
