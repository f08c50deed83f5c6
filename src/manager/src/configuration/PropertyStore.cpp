/*
 * Gatekeeps and stores named values: each setter and getter picks the map of its kind and passes
 * it to one shared template, which checks access before touching the map. A successful write ends
 * by emitting that kind's signal.
 */
#include "configuration/PropertyStore.h"

namespace hx {
namespace configuration {

bool PropertyStoreInterface::AccessAllowed(const std::string& name, AccessType access, bool force) const {
    if (force) return true;
    // Without a colon, find gives npos and the whole name is the class: "public:port" and plain
    // "public" both yield "public".
    const std::string accessClass = name.substr(0, name.find(':'));
    const bool read = access == Read, write = access == Write;
    if (accessClass == "public") return read;
    if (accessClass == "public_wr" || accessClass == "special") return read || write;
    // Write-only from outside: reading such a property back needs force.
    if (accessClass == "local_wr") return write;
    // An unknown or empty class is refused both ways unless forced.
    return false;
}

MapPropertyStore::~MapPropertyStore() {
    mStringProperties.clear();
    mIntProperties.clear();
    mPointerProperties.clear();
}

template <class T>
bool MapPropertyStore::get(const std::map<std::string, T>& map, const std::string& name, T& value, bool force) const {
    if (!AccessAllowed(name, Read, force)) return false;
    auto it = map.find(name);
    // A refused or missing name leaves the caller's value untouched.
    if (it == map.end()) return false;
    value = it->second;
    return true;
}

template <class T>
bool MapPropertyStore::set(std::map<std::string, T>& map, ChangeSignal& changed, const std::string& name,
                           const T& value, bool force) {
    if (!AccessAllowed(name, Write, force)) return false;
    map[name] = value;
    // Emitted after the store, so a slot called here already reads the new value; writing an equal
    // value emits too.
    changed(this, name);
    return true;
}

bool MapPropertyStore::SetPropertyAsString(const std::string& name, const std::string& value, bool force) {
    return set(mStringProperties, mStringPropertyChanged, name, value, force);
}
bool MapPropertyStore::GetPropertyAsString(const std::string& name, std::string& value, bool force) const {
    return get(mStringProperties, name, value, force);
}
bool MapPropertyStore::SetPropertyAsInt(const std::string& name, std::int32_t value, bool force) {
    return set(mIntProperties, mIntPropertyChanged, name, value, force);
}
bool MapPropertyStore::GetPropertyAsInt(const std::string& name, std::int32_t& value, bool force) const {
    return get(mIntProperties, name, value, force);
}
bool MapPropertyStore::SetPropertyAsPointer(const std::string& name, void* value, bool force) {
    return set(mPointerProperties, mPointerPropertyChanged, name, value, force);
}
bool MapPropertyStore::GetPropertyAsPointer(const std::string& name, void*& value, bool force) const {
    return get(mPointerProperties, name, value, force);
}

}  // namespace configuration
}  // namespace hx
