// Seeds for introspection_calls: calls written by our writer on the property
// store (both setters), an object description (a whole description of an
// object with children, renames, removals, statistics) and the introspector
// (periods), text and appendix joined by a zero byte.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../CallMessages.h"
#include "remote_objects/ExternizableMapPropertyStore.h"
#include "remote_objects/IntrospectorRMI.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    typedef sl::ExternizableMapPropertyStore Store;
    typedef sl::SerializableObjectInfo Info;
    typedef sl::presentation::IntrospectorRMI Rmi;
    const std::string name = "public_wr:a", local = "local_wr:b", value = "value", x = "x", y = "y";
    const int number = 5;
    const unsigned int zero = 0, period = 20;

    sl::XmlMessage setters;
    fuzz::WriteCall<void (Store::*)(const std::string&, const std::string&)>(setters, "SetStringProperty", name, value);
    fuzz::WriteCall<void (Store::*)(const std::string&, int)>(setters, "SetIntProperty", local, number);
    // Zero goes to one period call and 20 to the other, which has a different name.
    fuzz::WriteCall<void (Rmi::*)(unsigned int)>(setters, "OnSetUpdatePeriod", zero);
    fuzz::WriteCall<void (Rmi::*)(unsigned int)>(setters, "SetUpdatePeriod", period);
    fuzz::SaveCallSeed(argv[1], 0, setters);

    Store parent;
    parent.SetPath("top/parent");
    // Declared outside the block because the description is written into a call after the block
    // has ended.
    hx::smart_ptr::Ptr<Info> whole;
    {
        // The context is a named object, so it lasts until the closing brace and covers both
        // registrations; an unnamed temporary would end on this line.
        sl::IExternizableAndRpcServerContext current(&parent, true);
        Store first, second;
        // The two stores are registered while the parent's context is in force, under paths next
        // to the parent's own.
        first.RegisterAs("top/x");
        second.RegisterAs("top/y");
        // The description has to be made here, while both child stores are alive; they are
        // destroyed at the closing brace, before the context.
        whole = Info::Create(&parent);
    }
    sl::XmlMessage tree;
    // The order matters for these three calls: x is added, renamed to y, and then removed under
    // its new name. A removal of x would name an instance that the rename had already taken away.
    fuzz::WriteCall<void (Info::*)(const std::string&, hx::smart_ptr::Ptr<Info>)>(tree, "AddInstance", x, whole);
    fuzz::WriteCall<void (Info::*)(const std::string&, const std::string&)>(tree, "RenameInstance", x, y);
    fuzz::WriteCall<void (Info::*)(const std::string&)>(tree, "RemoveInstance", y);
    // One entry named "calls" with six different numbers, so each field can be recognised in the
    // output.
    const Info::Statistics statistics = {{"calls", {1, 2, 3, 4, 5, 6}}};
    fuzz::WriteCall<void (Info::*)(const Info::Statistics&)>(tree, "UpdateFooStatistik", statistics);
    fuzz::WriteCall<void (Info::*)(const std::string&)>(tree, "UpdateXmlContent", value);
    fuzz::SaveCallSeed(argv[1], 1, tree);
    return 0;
}
