#pragma once
// Named text, integer and pointer values whose access is decided by the
// access class in front of the name's first colon ("public", "public_wr",
// "local_wr", "special"); every successful write is announced by a signal.

#include <cstdint>
#include <map>
#include <string>

#include "delegate/Signal.h"

namespace hx {
namespace configuration {

class PropertyStoreInterface {
public:
    enum AccessType { Read = 0, Write = 1 };
    typedef delegate::signal2<PropertyStoreInterface*, const std::string&> ChangeSignal;

    PropertyStoreInterface() {}
    virtual ~PropertyStoreInterface() {}
    PropertyStoreInterface(const PropertyStoreInterface&) = delete;
    PropertyStoreInterface& operator=(const PropertyStoreInterface&) = delete;

    virtual bool SetPropertyAsString(const std::string& name, const std::string& value, bool force) = 0;
    virtual bool GetPropertyAsString(const std::string& name, std::string& value, bool force) const = 0;
    virtual bool SetPropertyAsInt(const std::string& name, std::int32_t value, bool force) = 0;
    virtual bool GetPropertyAsInt(const std::string& name, std::int32_t& value, bool force) const = 0;
    virtual bool SetPropertyAsPointer(const std::string& name, void* value, bool force) = 0;
    virtual bool GetPropertyAsPointer(const std::string& name, void*& value, bool force) const = 0;

    // Whether access to name is allowed by its access class; force allows all.
    bool AccessAllowed(const std::string& name, AccessType access, bool force) const;

    // Emitted with (store, name) after each successful write of that kind.
    // Declared in reverse order of destruction: pointer first, text last.
    ChangeSignal mStringPropertyChanged;
    ChangeSignal mIntPropertyChanged;
    ChangeSignal mPointerPropertyChanged;
};

// The property store over three ordered maps, one per kind; the kinds are
// separate name spaces. Not locked: its owner keeps writers apart. Pointer
// values are never owned.
class MapPropertyStore : public PropertyStoreInterface {
public:
    MapPropertyStore() {}
    ~MapPropertyStore() override;

    bool SetPropertyAsString(const std::string& name, const std::string& value, bool force) override;
    bool GetPropertyAsString(const std::string& name, std::string& value, bool force) const override;
    bool SetPropertyAsInt(const std::string& name, std::int32_t value, bool force) override;
    bool GetPropertyAsInt(const std::string& name, std::int32_t& value, bool force) const override;
    bool SetPropertyAsPointer(const std::string& name, void* value, bool force) override;
    bool GetPropertyAsPointer(const std::string& name, void*& value, bool force) const override;

protected:
    std::map<std::string, std::string> mStringProperties;
    std::map<std::string, std::int32_t> mIntProperties;
    std::map<std::string, void*> mPointerProperties;

private:
    template <class T>
    bool get(const std::map<std::string, T>& map, const std::string& name, T& value, bool force) const;
    template <class T>
    bool set(std::map<std::string, T>& map, ChangeSignal& changed, const std::string& name, const T& value, bool force);
};

}  // namespace configuration
}  // namespace hx
