// The introspector server: the repository operations mirrored into the
// description tree, publishing on subscription, the refresh timer and the
// comparison that passes over the introspector's own objects.

#include "remote_objects/IntrospectorServer.h"

#include <map>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "LogTiming.h"
#include "remote_objects/SerializationContext.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

namespace sl {
namespace presentation {

using hx::smart_ptr::Ptr;
using hx::threading::ReaderLock;
using hx::threading::WriterLock;

namespace {

std::string LastComponent(const std::string& path) {
    std::string location, name;
    AdressLabel::SplitPath(location, name, path);
    return name;
}

}  // namespace

IntrospectorServer::IntrospectorServer()
    : mRefreshTimer(hx::LayerTimer::INVALID_HANDLE), mPublishing(false), mTicket(new RefreshTicket(this)) {}

IntrospectorServer::~IntrospectorServer() {
    disconnect_all();
    {
        std::lock_guard<std::mutex> g(mTicket->mTargetMutex);
        mTicket->mTarget = nullptr;
    }
    WriterLock hold(this);
    stopRefreshTimer();
    mPublishing = false;
    mObjectRepository.Clear();
}

bool IntrospectorServer::describing() const {
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    return context && context->HasObjectInParentContextStack(this) >= 0;
}

bool IntrospectorServer::isDescription(const IExternizable* object) {
    return dynamic_cast<const SerializableObjectInfo*>(object) != nullptr;
}

const std::string& IntrospectorServer::ownTypeName() const {
    static const std::string name = IntrospectorRMI::GetStaticTypeInfo()->GetCppName();
    return name;
}

// ---- the repository operations ------------------------------------------------------

bool IntrospectorServer::AssignObject(IExternizable* object) {
    // Assigned by a caller, the object is built: its class record is fetched
    // now, as part of describing (an object assigned meanwhile is not
    // described). One that registers itself is left alone until later.
    const bool itself = object && IExternizable::IsRegisteringItself(object);
    if (object && !itself && !isDescription(object)) {
        CurrentObjectScope current(this);
        object->GetTypeInfo();
    }
    bool describe;
    bool assigned;
    // Read before this lock is taken: a thread that registers an object
    // holds the object's lock while it waits for this one.
    const std::string path = object ? object->GetPath() : std::string();
    {
        // A description that registers holds its own lock here, while this
        // object's Serialize takes the descriptions' locks under this one.
        // The two never meet: a description registers once, as it is made,
        // before it is in any table this object writes. That hold is not
        // checked against the description's lock; every other one is.
        const bool description = object && isDescription(object);
        WriterLock checked(description ? nullptr : this);
        hx::threading::UnorderedLock<hx::threading::ReaderWriterLockable> unchecked(description ? this : nullptr);
        assigned = ObjectRepository::AssignObject(path, object);
        if (assigned && itself) {
            // Half built, and no other thread may touch it until it has been
            // counted (see confirm): its counted part, found now on the
            // constructing thread, is all that is kept of it.
            mUnconfirmed[path] = static_cast<const hx::smart_ptr::Obj*>(object);
            return assigned;
        }
        // Built and held by the caller: its counted part is found now.
        if (assigned && object->GetRefCount() > 0 && !isDescription(object))
            mCounted[path] = {object, static_cast<const hx::smart_ptr::Obj*>(object)};
        describe = assigned && mPublishing && object != static_cast<IExternizable*>(this) && !describing() &&
                   !isDescription(object);
    }
    if (!describe) return assigned;
    // Described without this lock: describing takes the object's locks, and
    // a thread that registers an object holds that object's lock while it
    // waits for this one.
    const Place place = placeOf(object);
    Ptr<SerializableObjectInfo> description;
    {
        CurrentObjectScope current(this);
        description = SerializableObjectInfo::Create(object);
    }
    WriterLock hold(this);
    if (!mPublishing || GetIExternizableInstance(place.mPath) != object) return assigned;
    CurrentObjectScope current(this);
    ownerByName(place.mParentName)->AddInstance(place.mName, description);
    return assigned;
}

IntrospectorServer::Place IntrospectorServer::placeOf(const IExternizable* object) {
    Place place;
    place.mPath = object->GetPath();
    place.mName = object->GetObjectName();
    if (const IExternizable* parent = object->GetParent()) place.mParentName = parent->GetObjectName();
    return place;
}

SerializableObjectInfo* IntrospectorServer::ownerByName(const std::string& parentName) {
    if (parentName.empty()) return &mObjectRepository;
    Ptr<SerializableObjectInfo> owner = mObjectRepository.Find(parentName);
    // The tree holds the description, so the raw pointer stays valid.
    return owner ? owner.get() : &mObjectRepository;
}

IExternizable* IntrospectorServer::RemoveObject(const std::string& path) {
    IExternizable* object;
    {
        WriterLock hold(this);
        mCounted.erase(path);
        if (mUnconfirmed.erase(path)) return ObjectRepository::RemoveObject(path);
        if (!mPublishing) return ObjectRepository::RemoveObject(path);
        object = GetIExternizableInstance(path);
        if (!object) return nullptr;
        if (isDescription(object)) return ObjectRepository::RemoveObject(path);
    }
    // The object's place is read without this lock (see AssignObject); the
    // caller keeps the object alive.
    const Place place = placeOf(object);
    WriterLock hold(this);
    if (GetIExternizableInstance(path) != object) return nullptr;
    if (mPublishing) ownerByName(place.mParentName)->RemoveInstance(place.mName);
    return ObjectRepository::RemoveObject(path);
}

IExternizable* IntrospectorServer::RemoveObject(IExternizable* object) {
    if (!object) return ObjectRepository::RemoveObject(object);
    // A description is never described; it often goes while its owner's
    // tree is being changed, which must not be entered again.
    if (isDescription(object)) return ObjectRepository::RemoveObject(object);
    // The object's place is read before this lock is taken (see
    // AssignObject); under it the entry is erased by that path.
    const Place place = placeOf(object);
    WriterLock hold(this);
    auto it = find(place.mPath);
    if (it == end() || it->second != object) return nullptr;
    mCounted.erase(place.mPath);
    if (!mUnconfirmed.erase(place.mPath) && mPublishing) ownerByName(place.mParentName)->RemoveInstance(place.mName);
    return ObjectRepository::RemoveObject(place.mPath);
}

void IntrospectorServer::RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object) {
    const Place place = object && !isDescription(object) ? placeOf(object) : Place();
    WriterLock hold(this);
    ObjectRepository::RenameObject(oldPath, newPath, object);
    // Only when the entry that moved is object's.
    if (!object || GetIExternizableInstance(newPath) != object) return;
    auto counted = mCounted.find(oldPath);
    if (counted != mCounted.end()) {
        const auto entry = counted->second;
        mCounted.erase(counted);
        mCounted[newPath] = entry;
    }
    if (!mPublishing || isDescription(object)) return;
    auto unconfirmed = mUnconfirmed.find(oldPath);
    if (unconfirmed != mUnconfirmed.end()) {
        const hx::smart_ptr::Obj* counted = unconfirmed->second;
        mUnconfirmed.erase(unconfirmed);
        mUnconfirmed[newPath] = counted;
        return;
    }
    ownerByName(place.mParentName)->RenameInstance(LastComponent(oldPath), LastComponent(newPath));
}

SerializableObjectInfo* IntrospectorServer::GetOwnerDescr(const IExternizable* object) {
    if (!object) return nullptr;
    const IExternizable* parent = object->GetParent();
    return ownerByName(parent ? parent->GetObjectName() : std::string());
}

// ---- publishing ----------------------------------------------------------------------

void IntrospectorServer::OnEventSubscribedByPeer(const hx::StatBitArray& mask) {
    IExternizable::OnEventSubscribedByPeer(mask);
    // The server's lock, which an object's end takes before it leaves the
    // repository, is taken before the entries are read and held while they
    // are described (without this lock, see AssignObject).
    hx::threading::Lockable* domain = GetDomainLock();
    if (domain) domain->acquire_write();
    std::vector<std::string> paths;
    {
        WriterLock hold(this);
        if (mPublishing) {
            if (domain) domain->release();
            return;
        }
        for (const auto& entry : *this)
            if (entry.second) paths.push_back(entry.first);
    }
    Described described;
    describe(paths, true, described);
    {
        WriterLock hold(this);
        if (!mPublishing) {
            CurrentObjectScope current(this);
            for (auto& entry : described.mEntries)
                mObjectRepository.AddInstance(entry.mPlace.mName, entry.mDescription);
            if (mRefreshTimer == hx::LayerTimer::INVALID_HANDLE) startRefreshTimer();
        }
        confirmed(described);
        mPublishing = true;
    }
    if (domain) domain->release();
}

void IntrospectorServer::describe(const std::vector<std::string>& paths, bool topLevel, Described& out) {
    // Descriptions made on the way may be assigned into the repository: the
    // introspector stands on the object stack, so they are not described.
    CurrentObjectScope current(this);
    for (const std::string& path : paths) {
        IExternizable* object;
        const hx::smart_ptr::Obj* unconfirmed = nullptr;
        const hx::smart_ptr::Obj* part = nullptr;
        // The count is taken under this lock, through the counted part kept
        // in the table: an object filed here cannot leave the repository
        // (its end takes this lock for writing), and one whose count is
        // already zero is ending (or still being built) and is not touched.
        bool counted = false;
        {
            ReaderLock read(this);
            object = GetIExternizableInstance(path);
            if (!object || object == static_cast<IExternizable*>(this)) continue;
            auto it = mUnconfirmed.find(path);
            if (it != mUnconfirmed.end()) unconfirmed = it->second;
            auto known = mCounted.find(path);
            if (known != mCounted.end() && known->second.first == object) part = known->second.second;
            if (unconfirmed || part) {
                counted = (unconfirmed ? unconfirmed : part)->IncRefUnlessZero();
                if (!counted) continue;
            }
        }
        if (counted) {
            out.mHeld.emplace_back(object);
            (unconfirmed ? unconfirmed : part)->DecRef();
            if (unconfirmed) out.mConfirmed.emplace_back(path, unconfirmed);
            if (isDescription(object)) continue;
        } else if (isDescription(object) || object->IsEnding()) {
            // Assigned uncounted: its owner keeps it while it is filed here.
            continue;
        }
        if (topLevel && object->GetParent()) continue;
        // Whole while a counted reference holds it; otherwise only from what
        // its addressable part holds and a record fetched earlier.
        const TypeInfo* record = counted ? object->GetTypeInfo() : object->PeekTypeInfo();
        if (record && record->GetCppName() == ownTypeName()) continue;
        out.mEntries.push_back({object, path, placeOf(object), SerializableObjectInfo::Create(object, counted)});
    }
}

void IntrospectorServer::confirmed(const Described& described) {
    for (const auto& entry : described.mConfirmed) {
        auto it = mUnconfirmed.find(entry.first);
        if (it == mUnconfirmed.end() || it->second != entry.second) continue;
        mUnconfirmed.erase(it);
        if (IExternizable* object = GetIExternizableInstance(entry.first)) mCounted[entry.first] = {object, entry.second};
    }
}

void IntrospectorServer::OnShutDownChannels(std::int32_t channel, hx::ErrorID error) {
    IntrospectorRMI::OnShutDownChannels(channel, error);
    WriterLock hold(this);
    if (GetNumberSubscribers() != 0) return;
    stopRefreshTimer();
    mObjectRepository.Clear();
    mPublishing = false;
}

void IntrospectorServer::OnSetUpdatePeriod(unsigned int period) {
    WriterLock hold(this);
    const std::uint32_t old = mUpdatePeriod;
    IntrospectorRMI::OnSetUpdatePeriod(period);
    if (mUpdatePeriod == old) return;
    stopRefreshTimer();
    startRefreshTimer();
}

// ---- the refresh timer ---------------------------------------------------------------

void IntrospectorServer::startRefreshTimer() {
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    if (!timer) return;
    const std::uint32_t tick = timer->GetTickQs();
    std::uint32_t ticks = tick ? mUpdatePeriod * 100000u / tick : 1u;
    if (ticks == 0) ticks = 1;
    mRefreshTicks = ticks;
    {
        std::lock_guard<std::mutex> g(mTicket->mWorkerMutex);
        mTicket->mWorker = mWorkerThread;
    }
    mRefreshTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &PeriodicRefreshProperties, mTicket.get(),
                                    static_cast<int>(ticks), nullptr, HX_TIMING_LABEL);
}

void IntrospectorServer::stopRefreshTimer() {
    if (mRefreshTimer == hx::LayerTimer::INVALID_HANDLE) return;
    if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) timer->KillTimer(mRefreshTimer, nullptr);
    mRefreshTimer = hx::LayerTimer::INVALID_HANDLE;
}

void IntrospectorServer::PeriodicRefreshProperties(void* argument, const unsigned long long&) {
    RefreshTicket* ticket = static_cast<RefreshTicket*>(argument);
    Ptr<hx::threading::ThreadInfo> own;
    {
        std::lock_guard<std::mutex> g(ticket->mWorkerMutex);
        own = ticket->mWorker;
    }
    hx::threading::ThreadObj* worker = nullptr;
    if (own && own->threadObj() && hx::threading::ThreadObj::IsAlive(*own)) worker = own->threadObj();
    if (!worker) worker = IExternizable::GetDefaultWorkerThread();
    if (worker) {
        worker->Execute(&IntrospectorServer::runRefresh, Ptr<RefreshTicket>(ticket));
        return;
    }
    // Without a worker thread the refresh runs on the worker pool.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&IntrospectorServer::runRefresh,
                                                                  Ptr<RefreshTicket>(ticket));
}

void IntrospectorServer::runRefresh(Ptr<RefreshTicket> ticket) {
    // Released after the ticket's mutex: dropping the last reference to a
    // described object ends it, which takes its server's lock, and a server
    // that ends this introspector holds that lock while it takes the mutex.
    Described described;
    std::lock_guard<std::mutex> g(ticket->mTargetMutex);
    if (ticket->mTarget) ticket->mTarget->refresh(described);
}

void IntrospectorServer::refresh(Described& described) {
    // The objects that registered themselves are described once counted,
    // under the server's lock, which is only tried: the server may be
    // ending this introspector while it holds it (they wait for the next
    // refresh then).
    hx::threading::Lockable* domain = GetDomainLock();
    const bool locked = domain && domain->tryacquire_write();
    if (locked) {
        std::vector<std::string> paths;
        {
            ReaderLock hold(this);
            if (mPublishing)
                for (const auto& entry : mUnconfirmed) paths.push_back(entry.first);
        }
        if (!paths.empty()) describe(paths, false, described);
    }
    {
        WriterLock hold(this);
        CurrentObjectScope current(this);
        for (Described::Entry& entry : described.mEntries) {
            // Only an object that is still filed where it was found.
            if (!mPublishing || GetIExternizableInstance(entry.mPath) != entry.mObject) continue;
            ownerByName(entry.mPlace.mParentName)->AddInstance(entry.mPlace.mName, entry.mDescription);
        }
        confirmed(described);
        mObjectRepository.SendUpdate();
    }
    if (locked) domain->release();
}

// ---- comparison and state ------------------------------------------------------------

Ptr<IExternizable> IntrospectorServer::HoldInstance(const std::string& path) const {
    ReaderLock read(this);
    IExternizable* object = GetIExternizableInstance(path);
    auto known = mCounted.find(path);
    if (!object || known == mCounted.end() || known->second.first != object) return ObjectRepository::HoldInstance(path);
    const hx::smart_ptr::Obj* part = known->second.second;
    if (!part->IncRefUnlessZero()) return Ptr<IExternizable>();
    Ptr<IExternizable> held(object);
    part->DecRef();
    return held;
}

bool IntrospectorServer::Equals(const ObjectRepository& other) const {
    if (size() != other.size()) return false;
    for (auto mine = begin(), theirs = other.begin(); mine != end(); ++mine, ++theirs) {
        const IExternizable* object = mine->second;
        if (!object || object->IsOwnedByType(ownTypeName())) continue;
        if (!theirs->second || !object->ISerializable::Equals(*theirs->second)) return false;
    }
    return true;
}

bool IntrospectorServer::IsPublishing() const {
    ReaderLock hold(this);
    return mPublishing;
}

unsigned int IntrospectorServer::GetRefreshTimer() const {
    ReaderLock hold(this);
    return mRefreshTimer;
}

unsigned int IntrospectorServer::GetRefreshTicks() const {
    ReaderLock hold(this);
    return mRefreshTicks;
}

}  // namespace presentation
}  // namespace sl
