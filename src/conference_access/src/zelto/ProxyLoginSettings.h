#pragma once
// zelto::ProxyLoginSettings: the credentials for a web proxy that asks for
// a login (server name, login, password, domain, and whether the proxy
// asks for a domain). A plain value that is also a reflected object: each
// setter invokes the matching event on the object, which stores the value
// and emits the invoked signal with the event's name.
//
// The password is reflected as a local member: no serialisation of the
// record writes it, and nothing here logs a member's value.

#include <string>

#include "reflection/Reflection.h"

namespace zelto {

class ProxyLoginSettings : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // A fresh object with a generated name: strings empty, no domain needed.
    ProxyLoginSettings() {}
    // A fresh object with a generated name holding source's values.
    ProxyLoginSettings(const ProxyLoginSettings& source);
    // Copies every value; the target keeps its name, parent and subscribers.
    ProxyLoginSettings& operator=(const ProxyLoginSettings& source);
    ~ProxyLoginSettings() override { disconnect_all(); }

    // Setters: each invokes its On... event with the value.
    void SetProxyName(const std::string& name);
    void SetProxyLogin(const std::string& login);
    void SetProxyPassword(const std::string& password);
    void SetProxyDomain(const std::string& domain);
    void SetNeedDomain(bool needDomain);

    // Events: each stores its value.
    void OnSetProxyName(const std::string& name) { mProxyName = name; }
    void OnSetProxyLogin(const std::string& login) { mProxyLogin = login; }
    void OnSetProxyPassword(const std::string& password) { mProxyPassword = password; }
    void OnSetProxyDomain(const std::string& domain) { mProxyDomain = domain; }
    void OnSetNeedDomain(bool needDomain) { mNeedDomain = needDomain; }

    std::string mProxyName;
    std::string mProxyLogin;
    std::string mProxyPassword;
    std::string mProxyDomain;
    bool mNeedDomain = false;
};

}  // namespace zelto
