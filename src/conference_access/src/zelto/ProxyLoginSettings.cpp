/*
 * Registers the record's requests, events and properties with the reflection layer and sends each
 * setter through an event, so a value is stored by the On... handler and not by the setter itself.
 * The name, login, domain and domain flag go through AllInvoke, the password through
 * LocalAllInvoke. Copying and assignment bypass that path and transfer the five values directly.
 */
#include "zelto/ProxyLoginSettings.h"

namespace zelto {

// A new member has to be entered in this list and also in the copy constructor and the assignment
// below, since both name each member by hand; one left out there would silently keep its old or
// default value.
SL_REFLECTION_BEGIN(zelto::ProxyLoginSettings, sl::IExternizable,
                    "Proxy-Login-Daten ... sowohl Password und Login als auch Domaene und Namen des Servers")
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetProxyName);
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetProxyLogin);
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetProxyPassword);
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetProxyDomain);
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetNeedDomain);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetProxyName);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetProxyLogin);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetProxyPassword);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetProxyDomain);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetNeedDomain);
SL_REFLECT_PROPERTY(mProxyName);
SL_REFLECT_PROPERTY(mProxyLogin);
// Listed with the others, but never written out with the record.
SL_REFLECT_LOCAL_PROPERTY(mProxyPassword);
SL_REFLECT_PROPERTY(mProxyDomain);
SL_REFLECT_PROPERTY(mNeedDomain);
SL_REFLECTION_END()

// The virtual bases start fresh too: a copy is a new object.
ProxyLoginSettings::ProxyLoginSettings(const ProxyLoginSettings& source)
    : hx::smart_ptr::Obj(),
      sl::IExternizable(),
      mProxyName(source.mProxyName),
      mProxyLogin(source.mProxyLogin),
      mProxyPassword(source.mProxyPassword),
      mProxyDomain(source.mProxyDomain),
      mNeedDomain(source.mNeedDomain) {}

// Writes the members without invoking any On... event, so subscribers are not told of the new
// values. The bases are left out on purpose: assigning them could disturb the target's identity
// and connections.
ProxyLoginSettings& ProxyLoginSettings::operator=(const ProxyLoginSettings& source) {
    mProxyName = source.mProxyName;
    mProxyLogin = source.mProxyLogin;
    mProxyPassword = source.mProxyPassword;
    mProxyDomain = source.mProxyDomain;
    mNeedDomain = source.mNeedDomain;
    return *this;
}

void ProxyLoginSettings::SetProxyName(const std::string& name) { AllInvoke(&ProxyLoginSettings::OnSetProxyName, name); }

void ProxyLoginSettings::SetProxyLogin(const std::string& login) {
    AllInvoke(&ProxyLoginSettings::OnSetProxyLogin, login);
}

void ProxyLoginSettings::SetProxyDomain(const std::string& domain) {
    AllInvoke(&ProxyLoginSettings::OnSetProxyDomain, domain);
}

void ProxyLoginSettings::SetNeedDomain(bool needDomain) { AllInvoke(&ProxyLoginSettings::OnSetNeedDomain, needDomain); }

// The password never goes to a peer: only the local half of the invocation.
void ProxyLoginSettings::SetProxyPassword(const std::string& password) {
    LocalAllInvoke(&ProxyLoginSettings::OnSetProxyPassword, password);
}

}  // namespace zelto
