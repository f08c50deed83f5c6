#pragma once
// sl::ObjectRepository: an RPC server's directory of its addressable
// objects, an ordered map from object path to object under a reader/writer
// lock. It never owns the objects. A new repository holds the null entry,
// path "NULL" with no object, which counts and can be removed like any other.
//
// Removal by object and renaming act only on the entry that holds that very
// object, so one object can never erase or move another's entry.
//
// Locks: the entry operations take the write lock, the lookups and the dump
// the read lock; insert, find, equal_range, check_integrity and Equals take
// none (find and equal_range callers hold the read lock while they use the
// result). The lock is a virtual base, so a class that is also an
// addressable object shares one lock for both parts.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class IExternizable;

class ObjectRepository : protected std::map<std::string, IExternizable*>,
                         public virtual hx::threading::ReaderWriterLockable {
public:
    typedef std::map<std::string, IExternizable*> Map;
    using Map::begin;
    using Map::const_iterator;
    using Map::end;
    using Map::iterator;
    using Map::size;

    // "NULL": the path of the null entry.
    static const std::string gNullObject;

    ObjectRepository();
    // Waits until no writer holds the lock, then drops every entry.
    virtual ~ObjectRepository();
    ObjectRepository(const ObjectRepository&) = delete;
    ObjectRepository& operator=(const ObjectRepository&) = delete;

    // Enters entry unless its path is present; no lock.
    std::pair<iterator, bool> insert(const value_type& entry) { return Map::insert(entry); }
    // The entry of path or end(); no lock (callers hold the read lock).
    iterator find(const std::string& path) { return Map::find(path); }
    const_iterator find(const std::string& path) const { return Map::find(path); }
    std::pair<iterator, iterator> equal_range(const std::string& path) { return Map::equal_range(path); }
    std::pair<const_iterator, const_iterator> equal_range(const std::string& path) const {
        return Map::equal_range(path);
    }

    // Enters object under its path; false when the path has an entry already.
    bool AssignObject(IExternizable* object);
    // The same with object's path read by the caller (before it took this
    // repository's lock, which is never held while an object's is taken).
    bool AssignObject(const std::string& path, IExternizable* object);
    // Erases the entry of object's path ("NULL" for none) when that entry
    // holds object, and returns object; none otherwise.
    IExternizable* RemoveObject(IExternizable* object);
    // Erases the entry of path and returns the object it held; none when
    // there is no entry (or it held none).
    IExternizable* RemoveObject(const std::string& path);
    // Moves the entry of oldPath, when it holds object, to newPath; when
    // newPath has an entry already, that entry stays and the old one goes.
    void RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object);

    // The object filed under path; none when there is none.
    IExternizable* GetIExternizableInstance(const std::string& path) const;
    IExternizable* GetIExternizableInstance_wo_IntegrityCheck(const std::string& path) const;
    // The object filed under path, held for a call into it (the caller
    // holds the read lock): counted while its count can be taken, only
    // pointed at when it is not counted (its owner keeps it while it is
    // filed; see HoldObject); none when nothing is filed there.
    virtual hx::smart_ptr::Ptr<IExternizable> HoldInstance(const std::string& path) const;
    // The repository has no consistency rule of its own: true.
    bool check_integrity() const { return true; }
    // The XML type name of the object under path; "unknown object" when
    // there is none.
    const std::string& GetXmlTypeOfObject(const std::string& path) const;
    // The index-th object (from 0, in path order) whose type name
    // ("const sl::X" and the like) is typeName; none when there are fewer.
    IExternizable* GetInstanceOfType(const std::string& typeName, std::int32_t index) const;

    // Same number of entries, and each object of this repository writes the
    // same message as the other's object at the same place (paths are not
    // compared; a place without an object here matches anything, one
    // without an object there matches nothing).
    virtual bool Equals(const ObjectRepository& other) const;

    friend std::ostream& operator<<(std::ostream& os, const ObjectRepository& repository);

private:
    IExternizable* lookup(const std::string& path) const;
};

// "ObjectRepository @0x<address> with <n> objects:", the column header, then
// each entry one level deeper: "NULL <--> The NullObject" for one without an
// object, a parentless object's dump (with its children); objects with a
// parent appear only inside their parent's dump.
std::ostream& operator<<(std::ostream& os, const ObjectRepository& repository);

}  // namespace sl
