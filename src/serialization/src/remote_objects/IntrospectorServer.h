#pragma once
// sl::presentation::IntrospectorServer: the object repository of an RPC
// server made publishable. Objects are assigned, removed and renamed through
// it; from the first subscription by a peer on, it describes the server's
// top-level objects in its description tree, mirrors every later change of
// the repository into that tree (each change reaching the subscribers as an
// event of the description concerned) and runs a refresh timer with the
// update period. The last channel shutdown empties the tree and stops the
// timer.
//
// Locks: the repository and the addressable-object part share one
// reader/writer lock (a virtual base of both), held for writing around all
// entry and description work; the timer is restarted under it too. The
// refresh timer's callback never takes it: it hands the refresh to the
// introspector's worker thread (its own, else the library's default worker),
// where the refresh takes the lock. A description assigned while
// descriptions are being built (the introspector stands on the calling
// thread's current-object stack then) is never described.
//
// Lifetimes: an object that registers itself from its constructor is not
// touched by another thread until a counted reference to it can be taken
// (the first count is a release of everything its construction wrote); the
// next refresh, or subscription, describes it then, and an object never
// counted (on a stack, say) is not described. A counted object is
// described only while a count taken under the repository's lock holds it
// (its counted part is kept from when it was assigned or first counted, so
// taking the count reads nothing another thread may be ending): one whose
// count has dropped to zero is ending and is passed over. An object a
// caller assigned uncounted (on a stack, a member) is the caller's to keep
// until it leaves the repository: it is described from what its
// addressable part holds and a record fetched as it was assigned, under
// the server's lock, which an object's end takes before it leaves the
// repository.

#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "remote_objects/IntrospectorRMI.h"
#include "remote_objects/ObjectRepository.h"
#include "smart_ptr.h"

namespace sl {
namespace presentation {

class IntrospectorServer : public IntrospectorRMI, public ObjectRepository {
public:
    IntrospectorServer();
    // Stops the timer and any refresh still queued, then clears the tree.
    ~IntrospectorServer() override;

    // The repository operations, mirrored into the tree while publishing.
    bool AssignObject(IExternizable* object);
    IExternizable* RemoveObject(const std::string& path);
    IExternizable* RemoveObject(IExternizable* object);
    void RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object);

    // The description under which object's description belongs: the root
    // for an object without a parent, or one whose parent is described
    // nowhere; none for none. Called with the write lock held.
    SerializableObjectInfo* GetOwnerDescr(const IExternizable* object);

    using IExternizable::OnEventSubscribedByPeer;
    using IExternizable::OnShutDownChannels;
    // The first subscription describes every top-level object but
    // introspectors and starts the refresh timer.
    void OnEventSubscribedByPeer(const hx::StatBitArray& mask) override;
    // With no subscriber left: timer stopped, tree cleared, publishing ends.
    void OnShutDownChannels(std::int32_t channel, hx::ErrorID error) override;
    // A changed period restarts the refresh timer, publishing or not.
    void OnSetUpdatePeriod(unsigned int period) override;

    // The refresh timer's callback: argument is the introspector's refresh
    // ticket; queues the refresh on the worker thread.
    static void PeriodicRefreshProperties(void* argument, const unsigned long long& tickTime);

    // Like the repository's comparison, passing over the places of
    // introspectors and of objects below them.
    bool Equals(const ObjectRepository& other) const override;
    // An object counted when it was filed or confirmed is held through the
    // counted part kept for it, and one whose count has dropped to zero is
    // ending and is not handed out (its end is still to take this lock to
    // leave the repository, and nothing of it but that part is read).
    hx::smart_ptr::Ptr<IExternizable> HoldInstance(const std::string& path) const override;

    bool IsPublishing() const;
    // The running refresh timer (hx::LayerTimer::INVALID_HANDLE for none)
    // and the interval in ticks it was registered with.
    unsigned int GetRefreshTimer() const;
    unsigned int GetRefreshTicks() const;

private:
    // What the timer callback and a queued refresh reach the introspector
    // by; it outlives the introspector as long as a queued refresh holds it.
    // The introspector clears mTarget before it goes. The timer callback
    // reads only mWorker, so it never waits for the introspector's lock.
    struct RefreshTicket : public hx::smart_ptr::Obj {
        std::mutex mTargetMutex;  // held while a refresh runs
        IntrospectorServer* mTarget;
        std::mutex mWorkerMutex;
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mWorker;  // the introspector's own worker, if any
        explicit RefreshTicket(IntrospectorServer* target) : mTarget(target) {}
    };

    // The refresh on the worker thread: the objects that waited for it are
    // described, then the tree's walk under the write lock.
    static void runRefresh(hx::smart_ptr::Ptr<RefreshTicket> ticket);
    // Where an object stands: its path, name and its parent's name.
    struct Place {
        std::string mPath;
        std::string mName;
        std::string mParentName;
    };
    // Descriptions made outside the write lock, and the counted references
    // that held their objects (released after every lock).
    struct Described {
        struct Entry {
            const IExternizable* mObject;
            std::string mPath;
            Place mPlace;
            hx::smart_ptr::Ptr<SerializableObjectInfo> mDescription;
        };
        std::vector<hx::smart_ptr::Ptr<IExternizable>> mHeld;
        std::vector<Entry> mEntries;
        // Objects that registered themselves and are held now, by path.
        std::vector<std::pair<std::string, const hx::smart_ptr::Obj*>> mConfirmed;
    };
    // The refresh itself; described keeps the references that held the
    // objects it described, for the caller to release after its locks.
    void refresh(Described& described);
    // Describes the objects filed under paths (no description or
    // introspector; no child when topLevel). Called with the
    // server's lock held and without the write lock.
    void describe(const std::vector<std::string>& paths, bool topLevel, Described& out);
    // Forgets the objects described has confirmed (write lock).
    void confirmed(const Described& described);
    // Start and stop the refresh timer (write lock held).
    void startRefreshTimer();
    void stopRefreshTimer();
    // Whether the introspector stands on the calling thread's object stack.
    bool describing() const;
    // Read under the object's own locks only.
    static Place placeOf(const IExternizable* object);
    // The description of the parent named parentName; the root for none
    // (write lock held).
    SerializableObjectInfo* ownerByName(const std::string& parentName);
    // Whether object is a description of the tree (never described itself).
    static bool isDescription(const IExternizable* object);
    // The type name of introspectors.
    const std::string& ownTypeName() const;

    unsigned int mRefreshTimer;
    unsigned int mRefreshTicks = 0;
    bool mPublishing;
    // The objects that registered themselves from their constructors and
    // have not been held by a counted reference since, by path, each by its
    // counted part (write lock). Nothing else of them is touched: another
    // thread may still be constructing them.
    std::map<std::string, const hx::smart_ptr::Obj*> mUnconfirmed;
    // Every other object that was counted when it was assigned or
    // confirmed, with its counted part, by path (write lock).
    std::map<std::string, std::pair<const IExternizable*, const hx::smart_ptr::Obj*>> mCounted;
    hx::smart_ptr::Ptr<RefreshTicket> mTicket;
};

}  // namespace presentation
}  // namespace sl
