#pragma once
// sl::SerializableObjectInfo: the description of one addressable object for
// introspection peers: the object as a typed instance (a live-object
// description), the descriptions of its children by name, and a
// call-statistics record. A description is itself an addressable object;
// changes to its children are sent to its subscribers as events.
//
// Descriptions are made with Create, which gives the new description (and
// every description below it) no RPC server while it is built, then
// registers it under its generated name with the calling thread's current
// parent and server.
//
// Callers keep writers apart (the introspector holds its write lock around
// all description work); this class takes no lock of its own.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reflection/Reflection.h"
#include "remote_objects/SerializableDescriptions.h"
#include "smart_ptr.h"

namespace sl {

class SerializableObjectInfo : public IExternizable {
    SL_REFLECTED_CLASS()
    typedef std::map<std::string, hx::smart_ptr::Ptr<SerializableObjectInfo>> ChildMap;
    typedef std::map<std::string, std::vector<std::uint32_t>> Statistics;

    // Indices of the counters of a statistics vector.
    static const std::uint32_t cInCalls;        // 0: incoming calls
    static const std::uint32_t cInXmlSize;      // 1: size of incoming XML
    static const std::uint32_t cInBinarySize;   // 2: size of incoming binary data
    static const std::uint32_t cOutCalls;       // 3: outgoing calls
    static const std::uint32_t cOutXmlSize;     // 4: size of outgoing XML
    static const std::uint32_t cOutBinarySize;  // 5: size of outgoing binary data

    // An empty description.
    SerializableObjectInfo() {}
    // The description of object and, below it, of its children (one per
    // name, the first child of a name wins); empty for none. With whole the
    // caller vouches that object is built and kept alive, and its class is
    // described; otherwise only a class record fetched earlier is used (no
    // call reaches an object that may be half built or half destroyed).
    // A child is described whole while a counted reference to it is held,
    // else like an object not vouched for; the object's lock is held
    // meanwhile, so no child leaves it.
    explicit SerializableObjectInfo(const IExternizable* object, bool whole = true);
    // Leaves the server's repository while it is still a description, so
    // that the introspector files it out without touching its tree.
    ~SerializableObjectInfo() override;

    // A new description of object, registered as described above.
    static hx::smart_ptr::Ptr<SerializableObjectInfo> Create(const IExternizable* object, bool whole = true);

    // The description of that name: a direct child, else the first match
    // found below the children in name order; none when nowhere.
    hx::smart_ptr::Ptr<SerializableObjectInfo> Find(const std::string& name) const;

    // Enters description under name unless the name is taken, then sends
    // the event.
    void AddInstance(const std::string& name, hx::smart_ptr::Ptr<SerializableObjectInfo> description);
    // Moves the entry of oldName to newName, replacing what was there; equal
    // names, or an oldName that is not there, change nothing. Sends the event.
    void RenameInstance(const std::string& oldName, const std::string& newName);
    // Erases the entry of name, then sends the event.
    void RemoveInstance(const std::string& name);
    // Received events that change nothing here.
    void UpdateFooStatistik(const Statistics& statistics);
    void UpdateXmlContent(const std::string& content);

    // Empties the description; sends nothing.
    void Clear();
    // Visits every description below this one, children in name order;
    // nothing is sent on this walk.
    void SendUpdate() const;

    hx::smart_ptr::Ptr<SerializablePropertyInfo> mTypeDescr;
    ChildMap mChilds;
    Statistics mFooStatistic;
};

}  // namespace sl
