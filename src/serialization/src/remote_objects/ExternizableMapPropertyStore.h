#pragma once
// sl::ExternizableMapPropertyStore: a store of named string and integer
// properties (hx::configuration::MapPropertyStore) that is also a reflected,
// addressable object. Its two maps are its reflected state; every property
// set is stored locally and announced to the object's subscribers as the
// event OnSetStringProperty or OnSetIntProperty. Pointer properties are kept
// but never written or read with the object.
//
//     sl::ExternizableMapPropertyStore store;
//     store.SetPropertyAsString("public:misc_settings:PauseScreenName", "StandardPauseScreen", true);
//
// Access: the property-store face applies the caller's force flag; the
// reflected setters, when a peer calls them, write only names of the access
// class "public_wr".

#include <atomic>
#include <cstdint>
#include <string>

#include "reflection/Reflection.h"
#include "configuration/PropertyStore.h"

namespace sl {

class ExternizableMapPropertyStore : public IExternizable, public hx::configuration::MapPropertyStore {
    SL_REFLECTED_CLASS()

    ExternizableMapPropertyStore() {}
    ~ExternizableMapPropertyStore() override { disconnect_all(); }

    // Stores the value when the name's access class (or force) allows a
    // write, then announces it; false when the store refused it.
    virtual bool SetPropertyAsString(const std::string& name, const std::string& value, bool force) override;
    virtual bool SetPropertyAsInt(const std::string& name, std::int32_t value, bool force) override;

    // The reflected setters: forced when called in process; from a peer only
    // "public_wr" names are written, others are refused with a log line.
    void SetStringProperty(const std::string& name, const std::string& value);
    void SetIntProperty(const std::string& name, int value);

    // The reflected events; locally each only counts its calls.
    void OnSetStringProperty(const std::string& name, const std::string& value);
    void OnSetIntProperty(const std::string& name, int value);

    // Calls of the two event bodies in this process.
    static std::atomic<unsigned long> gOnSetStringPropertyCalls;
    static std::atomic<unsigned long> gOnSetIntPropertyCalls;

private:
    // Whether the call under way is method dispatched to this object from a
    // peer's message.
    bool dispatchedFromPeer(const char* method) const;
    // Whether a peer may write name: its access class is "public_wr".
    bool peerMayWrite(const std::string& name) const;
};

}  // namespace sl
