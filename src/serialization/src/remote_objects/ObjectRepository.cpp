// The object repository: entries, lookups by path and by type, comparison
// and the dump.

#include "remote_objects/ObjectRepository.h"

#include <ostream>

#include "reflection/CppTypeInfo.h"
#include "remote_objects/IExternizable.h"
#include "LogIndent.h"

namespace sl {

using hx::threading::ReaderLock;
using hx::threading::WriterLock;

const std::string ObjectRepository::gNullObject = "NULL";

ObjectRepository::ObjectRepository() { insert(value_type(gNullObject, nullptr)); }

ObjectRepository::~ObjectRepository() {
    { ReaderLock wait(this); }
    // The read lock is already released here, as its scope only waits for a writer to finish.
    // Clearing drops the pointers and leaves the objects alone.
    clear();
}

bool ObjectRepository::AssignObject(IExternizable* object) {
    if (!object) return false;
    return AssignObject(object->GetPath(), object);
}

bool ObjectRepository::AssignObject(const std::string& path, IExternizable* object) {
    if (!object) return false;
    WriterLock hold(this);
    // The map keeps an existing entry and reports false in second, so an object already filed
    // under the path is never replaced.
    return insert(value_type(path, object)).second;
}

IExternizable* ObjectRepository::RemoveObject(IExternizable* object) {
    // A null object selects the null entry, which is then erased. The result is null in that case
    // too, the same as when nothing was removed.
    const std::string path = object ? object->GetPath() : gNullObject;
    WriterLock hold(this);
    auto it = Map::find(path);
    if (it == Map::end() || it->second != object) return nullptr;
    erase(it);
    return object;
}

IExternizable* ObjectRepository::RemoveObject(const std::string& path) {
    WriterLock hold(this);
    auto it = Map::find(path);
    if (it == Map::end()) return nullptr;
    // Read before the erase, which invalidates the iterator.
    IExternizable* object = it->second;
    erase(it);
    return object;
}

void ObjectRepository::RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object) {
    WriterLock hold(this);
    auto it = Map::find(oldPath);
    if (it == Map::end() || it->second != object) return;
    erase(it);
    // The result is ignored. When newPath is taken, the insert does nothing and the object is no
    // longer filed under either path.
    insert(value_type(newPath, object));
}

IExternizable* ObjectRepository::lookup(const std::string& path) const {
    ReaderLock hold(this);
    auto it = Map::find(path);
    return it == Map::end() ? nullptr : it->second;
}

IExternizable* ObjectRepository::GetIExternizableInstance(const std::string& path) const {
    check_integrity();
    return lookup(path);
}

IExternizable* ObjectRepository::GetIExternizableInstance_wo_IntegrityCheck(const std::string& path) const {
    return lookup(path);
}

hx::smart_ptr::Ptr<IExternizable> ObjectRepository::HoldInstance(const std::string& path) const {
    // The lookup gives up its own read lock before the reference is taken. The caller's read lock
    // closes that gap, so the entry cannot be removed in between.
    return HoldObject(GetIExternizableInstance(path));
}

const std::string& ObjectRepository::GetXmlTypeOfObject(const std::string& path) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string unknown = "unknown object";
    ReaderLock hold(this);
    auto it = Map::find(path);
    if (it == Map::end() || !it->second) return unknown;
    const TypeInfo* record = it->second->GetTypeInfo();
    return record ? record->mXmlName : unknown;
}

IExternizable* ObjectRepository::GetInstanceOfType(const std::string& typeName, std::int32_t index) const {
    if (index < 0) return nullptr;
    ReaderLock hold(this);
    for (const value_type& entry : static_cast<const Map&>(*this)) {
        if (!entry.second) continue;
        const TypeInfo* record = entry.second->GetTypeInfo();
        if (!record || record->GetCppName() != typeName) continue;
        // Counts down on matching entries only. With index 1 and matches at paths "a" and "c", "a"
        // lowers it to 0 and "c" is returned.
        if (index-- == 0) return entry.second;
    }
    return nullptr;
}

bool ObjectRepository::Equals(const ObjectRepository& other) const {
    if (size() != other.size()) return false;
    // The two iterators advance together with one end test, which holds only because the sizes
    // were found equal above.
    for (auto mine = begin(), theirs = other.begin(); mine != end(); ++mine, ++theirs) {
        if (!mine->second) continue;
        if (!theirs->second || !mine->second->ISerializable::Equals(*theirs->second)) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const ObjectRepository& repository) {
    ReaderLock hold(&repository);
    // The stream is set back to decimal before the count, since hexadecimal output sticks and 16
    // objects would print as 10.
    os << hx::tab << "ObjectRepository @0x" << std::hex << reinterpret_cast<std::uintptr_t>(&repository) << std::dec
       << " with " << repository.size() << " objects:" << std::endl;
    os << hx::tab
       << "NAME <--> TYPE , ( connected by: count (client mask), connected to: count (client mask), "
          "synchronized with: count (client mask) "
       << std::endl;
    hx::LogIdent deeper;
    for (const auto& entry : static_cast<const ObjectRepository::Map&>(repository)) {
        if (!entry.second) {
            os << hx::tab << "NULL" << " <--> " << "The NullObject" << std::endl;
        } else if (!entry.second->GetParent()) {
            os << *entry.second;
        }
    }
    return os;
}

}  // namespace sl
