// Connect strings from the session server: the bytes as one connect string
// given to the converter with a fresh store, then as a property string of
// the transport stack given to the facade's properties, with a secret option
// put in at a place the first byte picks. Outside text never opens a file,
// runs a built-in option or ends the process; whatever it holds, the
// converter answers true and its session id is the store's. The facade
// stores what the converter alone stores, and its connection string holds
// connect-string options alone, each with the parameters it declares, in a
// form that reads back to itself and stores the same values: no secret
// option or value, and nothing the converter did not take, is in it.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "GlobalProperties.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"
#include "zelto/FacadeProperties.h"

namespace {

const char kSecret[] = "S3CR3Tq7";

// A store whose contents can be compared.
struct Store : hx::configuration::MapPropertyStore {
    bool operator==(const Store& other) const {
        return mIntProperties == other.mIntProperties && mStringProperties == other.mStringProperties;
    }
};

// The declared parameter count of a connect-string option, or -1.
int DeclaredCount(const std::string& name) {
    static const std::map<std::string, int> counts = {{"SessionId", 1}, {"currentVersion", 4},
                                                      {"serverDate", 5}, {"serverName", 1},
                                                      {"updateUrl", 1}, {"endSplashScreen", 6}};
    const auto found = counts.find(name);
    return found == counts.end() ? -1 : found->second;
}

// The facade's connection string after text came as a stack property
// string, with the facade's store.
std::string Kept(const std::string& text, Store& facadeStore) {
    Store serviceStore;
    zelto::FacadeProperties properties(facadeStore, serviceStore);
    properties.InitToDefaults();
    properties.OnStackStringProperty(text);
    return properties.GetConnectionString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (bytes.find("S3CR3T") != std::string::npos) return 0;
    const std::size_t at = data[0] % (bytes.size() + 1);
    const std::string text = bytes.substr(0, at) + " --pwdSalt " + kSecret + " " + bytes.substr(at);

    Store store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    if (!converter.Converse(text, store)) abort();
    std::string stored;
    store.GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, stored, true);
    if (stored != converter.GetSessionId() || converter.GetConnectString() != text) abort();

    Store facadeStore;
    const std::string kept = Kept(text, facadeStore);
    // The facade takes every value as the converter does; the certificate
    // file is the facade's own.
    facadeStore.SetPropertyAsString(al::GlobalProperties::server_data::ConnectionCertFilePn, "", true);
    store.SetPropertyAsString(al::GlobalProperties::server_data::ConnectionCertFilePn, "", true);
    if (!(store == facadeStore)) abort();

    // Only connect-string options, each with its declared parameters.
    hx::commandLineInterface parser(std::vector<std::string>(), nullptr, false);
    parser.init(kept);
    hx::commandLineInterface::CommandList commands;
    parser.ExtractToCommands(commands);
    for (const auto& command : commands)
        if (DeclaredCount(command.first) != static_cast<int>(command.second.size())) abort();
    // The secret, wherever the parser read it as the secret option's value.
    parser.clear();
    parser.init(text);
    parser.addArgument("pwdSalt", "the secret", hx::CL_UNIQUE, hx::cLArgString());
    hx::CL_CLUSTER* salt = parser.getArgumentList("pwdSalt", 0, nullptr);
    if (salt && salt->mValues[0]->mStringValue == kSecret && kept.find(kSecret) != std::string::npos) abort();

    // What is kept reads back as itself and stores the same.
    Store again;
    if (Kept(kept, again) != kept) abort();
    again.SetPropertyAsString(al::GlobalProperties::server_data::ConnectionCertFilePn, "", true);
    if (!(again == facadeStore)) abort();
    return 0;
}
