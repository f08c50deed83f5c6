#pragma once
// service_layer::RegisteredDomain: the class registration of a serial
// domain that is built by its owner and never made from the wire (a
// service channel such as the remote control, the pointers, the XML
// strings, the clipboard or the file transfer). Self is the registered
// class and Base the domain class it derives from (a serial domain itself,
// or one that derives from it, such as the block-transfer domain): GetClassId,
// GetName and GetClassVersion come from statics that Register fills once,
// and the factory that Register enters makes nothing.

#include <cstdint>
#include <string>

#include "ClassVersion.h"
#include "serial/Serial.h"
#include "serial/SerialDomain.h"

namespace service_layer {

template <class Self, class Base = sl::SerialDomain>
class RegisteredDomain : public Base {
public:
    using Base::Base;

    std::uint16_t GetClassId() const override { return g_fullId().first; }
    const std::string& GetName() const override { return g_fullId().second; }
    const sl::ClassVersion* GetClassVersion() const override { return &g_version(); }

    // The registered factory: never an object.
    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    // Reports name with the factory (entered in the class table; a name
    // registered before keeps its first factory) and fills the statics.
    static bool Register(const char* name, const char* version, const char* compatibleVersion) {
        g_fullId() = sl::Serial::ReportClass(name, &CreateObject, true);
        g_version().Init(sl::ClassVersion::TYPE_SERIAL_CLASS, name, version, compatibleVersion);
        return true;
    }

    // Made on first use, so that registration during static
    // initialisation may fill them in any order of units.
    static sl::Serial::FullId& g_fullId() {
        static sl::Serial::FullId id;
        return id;
    }
    static sl::ClassVersion& g_version() {
        static sl::ClassVersion version;
        return version;
    }

protected:
    // Writes member through this domain (Serialize is const, numbering is not).
    int SerializeMember(const sl::Serial& member, sl::SerialScatterGather& packet) const {
        return const_cast<RegisteredDomain*>(this)->SerializeStaticObject(member, packet);
    }
};

}  // namespace service_layer
