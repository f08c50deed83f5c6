// Connect strings from the session server: the bytes as one connect string
// given to the converter with a fresh store. Outside text never opens a
// file, runs a built-in option or ends the process; whatever it holds, the
// converter answers true and its session id is the store's.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GlobalProperties.h"
#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    if (!converter.Converse(text, store)) abort();
    std::string stored;
    store.GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, stored, true);
    if (stored != converter.GetSessionId() || converter.GetConnectString() != text) abort();
    return 0;
}
