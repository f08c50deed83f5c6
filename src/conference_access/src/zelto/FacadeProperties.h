#pragma once
// zelto::FacadeProperties: the facade's own name-addressed properties and
// its connection string. Keys are read and written with caller access in
// the facade's store, except the template tags, which go without their
// prefix into the service store, with internal access. Property strings
// that the transport stack learns from the server bring the certificate
// file and the connect-string options; only those options are kept as the
// connection string: the same text can also carry the stack's key material,
// which must never reach the application or a log.
//
// Not locked: the facade calls it under the facade lock.

#include <memory>
#include <string>

#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"

namespace hx {
class commandLineInterface;
}

namespace zelto {

class FacadeProperties {
public:
    // facadeStore and serviceStore outlive this object.
    FacadeProperties(hx::configuration::PropertyStoreInterface& facadeStore,
                     hx::configuration::PropertyStoreInterface& serviceStore);
    ~FacadeProperties();
    FacadeProperties(const FacadeProperties&) = delete;
    FacadeProperties& operator=(const FacadeProperties&) = delete;

    // Puts the connect-string defaults into the facade store.
    void InitToDefaults();

    // 0 always, also when the store refuses the key.
    int SetPropertyAsString(const std::string& key, const std::string& value);
    int SetPropertyAsInt(const std::string& key, int value);
    // 0, or zelto_UnknownProperty (49) when the key is missing or hidden.
    int GetPropertyAsString(const std::string& key, std::string& value) const;
    int GetPropertyAsInt(const std::string& key, int& value) const;

    // The connect-string options last handed over.
    std::string GetConnectionString() const { return mConverter.GetConnectString(); }
    // Stores the connect-string options of text (the application's own).
    void InjectConnectionString(const std::string& text);
    // A property string from the stack: stores a non-empty "certificateFile"
    // under the connection-certificate key and the connect-string options of
    // text; everything else in it is dropped.
    void OnStackStringProperty(const std::string& text);

    // Converts the listen address of a listening stack (a connect string)
    // like a stack property string and returns its session id.
    std::string ConverseListenAddress(const std::string& address);

private:
    // Stores the connect-string options of text as the converter reads them
    // and keeps only those options, rebuilt by the writer, as the
    // connection string: no other text of it (a secret option, a surplus
    // parameter, an unterminated quote) is kept.
    void Converse(const std::string& text);

    hx::configuration::PropertyStoreInterface& mFacadeStore;
    hx::configuration::PropertyStoreInterface& mServiceStore;
    ConnectStringConverter mConverter;
    // Made on the first stack property string.
    std::unique_ptr<hx::commandLineInterface> mCertificateParser;
};

}  // namespace zelto
