#pragma once
// sl::BindSerial: binds a final serial class to the class registry. It gives
// the class GetClassId, GetName and GetClassVersion from statics that the
// class's unit fills once at start-up through Register, and a CreateObject
// that builds a new Final in a domain (the creator a domain's own factory
// table or the registry holds). The registered name is the word class, a
// blank and the type name in double quotes: class "WindowNodeRMI".
//
//   class Marker : public sl::BindSerial<Marker, sl::Serial, false, false> { ... };
//   // in Marker's unit:
//   static const bool markerRegistered = Marker::Register("Marker", "$Revision: 1.0 $", false);

#include <string>
#include <utility>

#include "ClassVersion.h"
#include "serial/Serial.h"

namespace sl {

template <class Final, class Base, bool Flag1, bool Flag2>
class BindSerial : public Base {
public:
    template <class... A>
    explicit BindSerial(SerialDomain* domain, A&&... args) : Base(domain, std::forward<A>(args)...) {}

    std::uint16_t GetClassId() const override { return g_id().first; }
    const std::string& GetName() const override { return g_name(); }
    const ClassVersion* GetClassVersion() const override { return &g_version(); }

    static Serial* CreateObject(SerialDomain* domain) { return new Final(domain); }

    // Registers class "typeName" (in the id map only when registerFactory)
    // and fills the statics; returns true.
    static bool Register(const std::string& typeName, const char* revision, bool registerFactory) {
        const std::string registered = "class \"" + typeName + "\"";
        g_id() = Serial::ReportClass(registered, &CreateObject, registerFactory);
        g_name() = typeName;
        g_version().Init(ClassVersion::TYPE_SERIAL_CLASS, registered.c_str(), revision, revision);
        return true;
    }

    // Per bound class, made on first use so that registration during
    // static initialisation may fill them in any order of units.
    static Serial::FullId& g_id() {
        static Serial::FullId id;
        return id;
    }
    static ClassVersion& g_version() {
        static ClassVersion version;
        return version;
    }
    static std::string& g_name() {
        static std::string name;
        return name;
    }
};

}  // namespace sl
