// Connect strings from the session server: the bytes as one connect string
// given to the converter with a fresh store, then as a property string of
// the transport stack given to the facade's properties. Outside text never
// opens a file, runs a built-in option or ends the process; whatever it
// holds, the converter answers true and its session id is the store's, and
// the facade's connection string holds connect-string options alone, in a
// form that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GlobalProperties.h"
#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"
#include "zelto/FacadeProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    if (!converter.Converse(text, store)) abort();
    std::string stored;
    store.GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, stored, true);
    if (stored != converter.GetSessionId() || converter.GetConnectString() != text) abort();

    hx::configuration::MapPropertyStore facadeStore;
    hx::configuration::MapPropertyStore serviceStore;
    zelto::FacadeProperties properties(facadeStore, serviceStore);
    properties.InitToDefaults();
    properties.OnStackStringProperty(text);
    const std::string kept = properties.GetConnectionString();
    if (zelto::FacadeProperties::ConnectStringOptionsOf(kept) != kept) abort();
    return 0;
}
