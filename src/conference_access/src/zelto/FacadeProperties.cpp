#include "zelto/FacadeProperties.h"

#include <vector>

#include "ErrorID.h"
#include "GlobalProperties.h"
#include "command_line/CommandLineInterface.h"

namespace zelto {

namespace {

namespace GP = al::GlobalProperties;

// The options a connect string may carry (see ConnectStringConverter).
const char* const kConnectStringOptions[] = {"SessionId",  "currentVersion", "serverDate",
                                             "serverName", "updateUrl",      "endSplashScreen"};

// A parameter that reads back as itself inside double quotes: no quote, no
// escape and no control character.
bool IsQuotable(const std::string& parameter) {
    for (unsigned char c : parameter)
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

bool IsConnectStringOption(const std::string& name) {
    for (const char* option : kConnectStringOptions)
        if (name == option) return true;
    return false;
}

}  // namespace

FacadeProperties::FacadeProperties(hx::configuration::PropertyStoreInterface& facadeStore,
                                   hx::configuration::PropertyStoreInterface& serviceStore)
    : mFacadeStore(facadeStore), mServiceStore(serviceStore) {}

FacadeProperties::~FacadeProperties() {}

void FacadeProperties::InitToDefaults() { mConverter.InitToDefaults(mFacadeStore); }

int FacadeProperties::SetPropertyAsString(const std::string& key, const std::string& value) {
    const std::string& prefix = GP::template_data_tags::PrefixPn;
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
    if (!mFacadeStore.GetPropertyAsInt(key, read, false)) return hx::zelto_UnknownProperty;
    value = read;
    return hx::zelto_Success;
}

std::string FacadeProperties::ConnectStringOptionsOf(const std::string& text) {
    hx::commandLineInterface parser(std::vector<std::string>(), nullptr, false);
    parser.init(text);
    hx::commandLineInterface::CommandList commands;
    hx::commandLineInterface::ExtractToCommands(commands, parser.GetTokens());
    std::string kept;
    for (const auto& command : commands) {
        if (!IsConnectStringOption(command.first)) continue;
        std::string line = "--" + command.first;
        bool quotable = true;
        for (const std::string& parameter : command.second) {
            if (!IsQuotable(parameter)) quotable = false;
            line += " \"" + parameter + "\"";
        }
        if (!quotable) continue;
        if (!kept.empty()) kept += ' ';
        kept += line;
    }
    return kept;
}

void FacadeProperties::InjectConnectionString(const std::string& text) {
    mConverter.Converse(ConnectStringOptionsOf(text), mFacadeStore);
}

void FacadeProperties::OnStackStringProperty(const std::string& text) {
    if (!mCertificateParser)
        mCertificateParser.reset(new hx::commandLineInterface(std::vector<std::string>(), nullptr, false));
    // clear drops the declaration too: it is made again for each text.
    mCertificateParser->clear();
    mCertificateParser->init(text);
    mCertificateParser->addArgument("certificateFile", "the certificate file name ..", hx::CL_UNIQUE,
                                    hx::cLArgString());
    if (hx::CL_CLUSTER* file = mCertificateParser->getArgumentList("certificateFile", 0, nullptr)) {
        if (!file->mValues.empty() && !file->mValues[0]->mStringValue.empty())
            mFacadeStore.SetPropertyAsString(GP::server_data::ConnectionCertFilePn, file->mValues[0]->mStringValue,
                                             true);
    }
    mConverter.Converse(ConnectStringOptionsOf(text), mFacadeStore);
}

std::string FacadeProperties::ConverseListenAddress(const std::string& address) {
    mConverter.Converse(ConnectStringOptionsOf(address), mFacadeStore);
    return mConverter.GetSessionId();
}

}  // namespace zelto
