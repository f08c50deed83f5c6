// The introspector server: the repository operations mirrored into the
// description tree, publishing on subscription, the refresh timer and the
// comparison that passes over the introspector's own objects.

#include "IntrospectorServer.h"

#include <map>

#include "AdressLabel.h"
#include "LogTiming.h"
#include "SerializationContext.h"
#include "threading/ThreadObj.h"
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
        // runRefresh holds mTargetMutex for the whole refresh, so this waits for a running one to
        // end and makes later ones find null. It must come before the writer lock: refresh takes
        // that lock while the mutex is held, and the opposite order here could deadlock.
        std::lock_guard<std::mutex> g(mTicket->mTargetMutex);
        mTicket->mTarget = nullptr;
    }
    WriterLock hold(this);
    stopRefreshTimer();
    mPublishing = false;
    mObjectRepository.Clear();
}

// True while a CurrentObjectScope has this introspector on the context's object stack, which is
// how AssignObject recognises objects that come up while a description is being built.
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
    WriterLock hold(this);
    const bool assigned = ObjectRepository::AssignObject(object);
    // An object is filed without a description while nothing is published, when it is the
    // introspector itself, when it arrives during the building of a description, or when it is a
    // description. Without the last two tests, describing one object could lead to describing its
    // description in turn.
    if (assigned && mPublishing && object != static_cast<IExternizable*>(this) && !describing() &&
        !isDescription(object)) {
        SerializableObjectInfo* owner = GetOwnerDescr(object);
        CurrentObjectScope current(this);
        owner->AddInstance(object->GetObjectName(), SerializableObjectInfo::Create(object));
    }
    return assigned;
}

IExternizable* IntrospectorServer::RemoveObject(const std::string& path) {
    WriterLock hold(this);
    if (!mPublishing) return ObjectRepository::RemoveObject(path);
    IExternizable* object = GetIExternizableInstance(path);
    if (!object) return nullptr;
    if (isDescription(object)) return ObjectRepository::RemoveObject(path);
    GetOwnerDescr(object)->RemoveInstance(object->GetObjectName());
    return ObjectRepository::RemoveObject(path);
}

IExternizable* IntrospectorServer::RemoveObject(IExternizable* object) {
    WriterLock hold(this);
    if (!mPublishing) return ObjectRepository::RemoveObject(object);
    if (!object) return ObjectRepository::RemoveObject(object);
    auto it = find(object->GetPath());
    // The path may by now belong to another object. Nothing is removed then, because removing by
    // name would take away the other object's description.
    if (it == end() || it->second != object) return nullptr;
    // A description is never described; it often goes while its owner's
    // tree is being changed, which must not be entered again.
    if (isDescription(object)) return ObjectRepository::RemoveObject(object);
    GetOwnerDescr(object)->RemoveInstance(object->GetObjectName());
    return ObjectRepository::RemoveObject(object);
}

void IntrospectorServer::RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object) {
    WriterLock hold(this);
    ObjectRepository::RenameObject(oldPath, newPath, object);
    if (!mPublishing || !object || isDescription(object)) return;
    // Only when the entry that moved is object's.
    if (GetIExternizableInstance(newPath) != object) return;
    // Descriptions are filed under the last path component alone, so both full paths are cut down
    // to it. The owner is looked up through the object's present parent.
    GetOwnerDescr(object)->RenameInstance(LastComponent(oldPath), LastComponent(newPath));
}

// Finds the description under which the object's own is filed: the one bearing the parent's name,
// or the root mObjectRepository when there is no parent or the parent is not described. A null
// result therefore means a null object.
SerializableObjectInfo* IntrospectorServer::GetOwnerDescr(const IExternizable* object) {
    if (!object) return nullptr;
    const IExternizable* parent = object->GetParent();
    if (!parent) return &mObjectRepository;
    Ptr<SerializableObjectInfo> owner = mObjectRepository.Find(parent->GetObjectName());
    // The tree holds the description, so the raw pointer stays valid.
    return owner ? owner.get() : &mObjectRepository;
}

// ---- publishing ----------------------------------------------------------------------

void IntrospectorServer::OnEventSubscribedByPeer(const hx::StatBitArray& mask) {
    IExternizable::OnEventSubscribedByPeer(mask);
    WriterLock hold(this);
    if (!mPublishing) {
        // Descriptions made on the way may be assigned into the repository:
        // the walk runs over a copy and the introspector stands on the
        // object stack, so they are neither walked nor described.
        const std::map<std::string, IExternizable*> entries(begin(), end());
        CurrentObjectScope current(this);
        for (const auto& entry : entries) {
            IExternizable* object = entry.second;
            // The root receives parentless objects from this walk; empty entries and objects with
            // a parent are passed over.
            if (!object || object->GetParent()) continue;
            const TypeInfo* record = object->GetTypeInfo();
            if (record && record->GetCppName() == ownTypeName()) continue;
            mObjectRepository.AddInstance(object->GetObjectName(), SerializableObjectInfo::Create(object));
        }
        // OnSetUpdatePeriod can have started the timer before the first subscriber came. Starting
        // a second one would overwrite the handle, and the first could no longer be killed.
        if (mRefreshTimer == hx::LayerTimer::INVALID_HANDLE) startRefreshTimer();
    }
    // Set after the walk, so that an AssignObject made during the first subscription's walk files
    // its object without touching the half-built tree. Later subscriptions find it true and skip
    // the walk.
    mPublishing = true;
}

void IntrospectorServer::OnShutDownChannels(std::int32_t channel, hx::ErrorID error) {
    IntrospectorRMI::OnShutDownChannels(channel, error);
    WriterLock hold(this);
    // The tree and the timer stay while a subscriber remains. With none left, the steps below undo
    // the first subscription's work, so the next subscriber gets a tree built afresh.
    if (GetNumberSubscribers() != 0) return;
    stopRefreshTimer();
    mObjectRepository.Clear();
    mPublishing = false;
}

void IntrospectorServer::OnSetUpdatePeriod(unsigned int period) {
    WriterLock hold(this);
    const std::uint32_t old = mUpdatePeriod;
    IntrospectorRMI::OnSetUpdatePeriod(period);
    // The base call decides whether the period changes, so the value is compared before and after.
    // An unchanged period leaves the running timer alone instead of restarting its interval.
    if (mUpdatePeriod == old) return;
    stopRefreshTimer();
    startRefreshTimer();
}

// ---- the refresh timer ---------------------------------------------------------------

void IntrospectorServer::startRefreshTimer() {
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    if (!timer) return;
    const std::uint32_t tick = timer->GetTickQs();
    // With a period of 5 and a tick of 10000, 5 * 100000 / 10000 gives 50 ticks. A period of 3
    // with a tick of 400000 divides to 0 and is raised to 1 below; a tick of 0 also gives 1, which
    // avoids the division.
    std::uint32_t ticks = tick ? mUpdatePeriod * 100000u / tick : 1u;
    if (ticks == 0) ticks = 1;
    mRefreshTicks = ticks;
    {
        // The worker is copied into the ticket so that the timer callback can read it without the
        // server or its lock.
        std::lock_guard<std::mutex> g(mTicket->mWorkerMutex);
        mTicket->mWorker = mWorkerThread;
    }
    // The timer gets a bare pointer to the ticket, so it has to be killed before mTicket is
    // released, as the destructor does.
    mRefreshTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &PeriodicRefreshProperties, mTicket.get(),
                                    static_cast<int>(ticks), nullptr, HX_TIMING_LABEL);
}

void IntrospectorServer::stopRefreshTimer() {
    if (mRefreshTimer == hx::LayerTimer::INVALID_HANDLE) return;
    // When there is no LayerTimer the kill is skipped, but the handle is still reset, so that a
    // later subscription can start a new timer.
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
    // The server's own worker thread is preferred as long as it is alive; otherwise the default
    // worker runs the refresh. The local reference taken above keeps the thread's record in place
    // during these tests.
    if (own && own->threadObj() && hx::threading::ThreadObj::IsAlive(*own)) worker = own->threadObj();
    if (!worker) worker = IExternizable::GetDefaultWorkerThread();
    // Without a worker the refresh is skipped: it sends nothing.
    if (worker) worker->Execute(&IntrospectorServer::runRefresh, Ptr<RefreshTicket>(ticket));
}

// Runs on the worker thread, possibly after the server is gone. The counted ticket keeps the mutex
// and the target pointer valid until then, and holding the mutex through refresh keeps the
// destructor from going on meanwhile.
void IntrospectorServer::runRefresh(Ptr<RefreshTicket> ticket) {
    std::lock_guard<std::mutex> g(ticket->mTargetMutex);
    if (ticket->mTarget) ticket->mTarget->refresh();
}

void IntrospectorServer::refresh() {
    WriterLock hold(this);
    mObjectRepository.SendUpdate();
}

// ---- comparison and state ------------------------------------------------------------

bool IntrospectorServer::Equals(const ObjectRepository& other) const {
    // Equal sizes let both iterators advance together with a single end test. Entries are paired
    // by position, and their paths are not compared.
    if (size() != other.size()) return false;
    for (auto mine = begin(), theirs = other.begin(); mine != end(); ++mine, ++theirs) {
        const IExternizable* object = mine->second;
        // An empty entry or one owned by an introspector is passed over whatever stands opposite
        // it, though it still counts in the sizes compared above.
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
