#pragma once
// al::ProviderWithoutProperties: a provider base for providers without
// properties whose sending and receiving sides need no starting.

#include <string>

#include "ErrorID.h"
#include "ServiceProviderInterface.h"

namespace al {

// A provider base (the stream or the block base) for providers that have
// no properties and whose sending and receiving sides need no starting:
// every property call answers zelto_NotImplemented (2) and reads or writes
// nothing; starting and stopping do nothing and answer 0.
template <class Base>
class ProviderWithoutProperties : public Base {
public:
    explicit ProviderWithoutProperties(sl::RPC_Server* rpcServer) : Base(rpcServer) {}

    hx::ErrorID SetPropertyAsString(const std::string&, const std::string&) override {
        return hx::zelto_NotImplemented;
    }
    hx::ErrorID GetPropertyAsString(const std::string&, std::string&) const override {
        return hx::zelto_NotImplemented;
    }
    hx::ErrorID SetPropertyAsInt(const std::string&, int) override { return hx::zelto_NotImplemented; }
    hx::ErrorID GetPropertyAsInt(const std::string&, int&) const override { return hx::zelto_NotImplemented; }
    hx::ErrorID StartSending() override { return hx::NoError; }
    hx::ErrorID StopSending() override { return hx::NoError; }
    hx::ErrorID StartReceiving() override { return hx::NoError; }
    hx::ErrorID StopReceiving() override { return hx::NoError; }
};

}  // namespace al
