/*
 * Splits the application's property access between two stores and feeds connect-string text from
 * the application, the transport stack and the listen address into one converter. Those three
 * paths meet in Converse, which first writes the options to the facade store and then trims what
 * the converter remembers. The converter is shared state, so each new text can change what
 * GetConnectionString returns.
 */
#include "zelto/FacadeProperties.h"

#include <vector>

#include "ErrorID.h"
#include "GlobalProperties.h"
#include "command_line/CommandLineInterface.h"

namespace zelto {

namespace GP = al::GlobalProperties;

FacadeProperties::FacadeProperties(hx::configuration::PropertyStoreInterface& facadeStore,
                                   hx::configuration::PropertyStoreInterface& serviceStore)
    : mFacadeStore(facadeStore), mServiceStore(serviceStore) {}

FacadeProperties::~FacadeProperties() {}

void FacadeProperties::InitToDefaults() { mConverter.InitToDefaults(mFacadeStore); }

int FacadeProperties::SetPropertyAsString(const std::string& key, const std::string& value) {
    const std::string& prefix = GP::template_data_tags::PrefixPn;
    // The comparison stops at the end of a short key, so a key shorter than the prefix does not
    // match and goes to the facade store. With a prefix of 8 characters the service store gets the
    // key from index 8 on.
    if (key.compare(0, prefix.size(), prefix) == 0)
        mServiceStore.SetPropertyAsString(key.substr(prefix.size()), value, true);
    else
        mFacadeStore.SetPropertyAsString(key, value, false);
    return hx::zelto_Success;
}

int FacadeProperties::SetPropertyAsInt(const std::string& key, int value) {
    mFacadeStore.SetPropertyAsInt(key, value, false);
    return hx::zelto_Success;
}

int FacadeProperties::GetPropertyAsString(const std::string& key, std::string& value) const {
    return mFacadeStore.GetPropertyAsString(key, value, false) ? hx::zelto_Success : hx::zelto_UnknownProperty;
}

int FacadeProperties::GetPropertyAsInt(const std::string& key, int& value) const {
    std::int32_t read = 0;
    // Read into a local first, so that a missing key leaves the caller's value as it was.
    if (!mFacadeStore.GetPropertyAsInt(key, read, false)) return hx::zelto_UnknownProperty;
    value = read;
    return hx::zelto_Success;
}

void FacadeProperties::Converse(const std::string& text) {
    mConverter.Converse(text, mFacadeStore);
    // Has to follow the conversion, because it trims what that call has just parsed.
    mConverter.KeepParsedOptionsOnly();
}

void FacadeProperties::InjectConnectionString(const std::string& text) {
    Converse(text);
}

void FacadeProperties::OnStackStringProperty(const std::string& text) {
    if (!mCertificateParser)
        mCertificateParser.reset(new hx::commandLineInterface(std::vector<std::string>(), nullptr, false));
    // clear drops the declaration too: it is made again for each text.
    mCertificateParser->clear();
    mCertificateParser->init(text);
    mCertificateParser->addArgument("certificateFile", "the certificate file name ..", hx::CL_UNIQUE,
                                    hx::cLArgString());
    // A text with no certificate name, or an empty one, leaves the name stored earlier in place.
    if (hx::CL_CLUSTER* file = mCertificateParser->getArgumentList("certificateFile", 0, nullptr)) {
        if (!file->mValues.empty() && !file->mValues[0]->mStringValue.empty())
            mFacadeStore.SetPropertyAsString(GP::server_data::ConnectionCertFilePn, file->mValues[0]->mStringValue,
                                             true);
    }
    Converse(text);
}

std::string FacadeProperties::ConverseListenAddress(const std::string& address) {
    Converse(address);
    return mConverter.GetSessionId();
}

}  // namespace zelto
