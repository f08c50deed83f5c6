// Name resolution: node descriptions, unique network names, registration
// between peers, routes and the root, path resolution and subscriptions
// carried to the node that holds an object.

#include "remote_objects/NameResolution.h"

#include "remote_objects/AdressLabel.h"
#include "FullLog.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "threading/ThreadInfo.h"
#include "unix/BasicService.h"

namespace sl {

using hx::smart_ptr::Ptr;
using hx::threading::ReaderLock;
using hx::threading::WriterLock;

// ---- node descriptions --------------------------------------------------------------

SL_REFLECTION_BEGIN(NameResolution::NodeDescription, IExternizable, nullptr)
    SL_REFLECT_PROPERTY(mUserName);
    SL_REFLECT_PROPERTY(mHostName);
    SL_REFLECT_PROPERTY(mProcessID);
    SL_REFLECT_PROPERTY(mNetworkAddress);
    // mChannel is left out of the list, so a received description still holds the default -3 until
    // fileRegistration or OnRegistrationResponse sets it from the channel the call came in on.
    SL_REFLECT_PROPERTY(mDistanceToRootNode);
SL_REFLECTION_END()

NameResolution::NodeDescription::NodeDescription() {}

NameResolution::NodeDescription::~NodeDescription() { disconnect_all(); }

// ---- name resolution ----------------------------------------------------------------

const std::string NameResolution::gNameResolutionDefaultName = "NameResolution";

// RegistrationRequest is answered by the peer calling OnRegistrationResponse back on the
// requester; SubscribeRequest sends no answer of its own. The handlers take the sender's channel
// from the dispatch context, not from an argument.
SL_REFLECTION_BEGIN(NameResolution, IExternizable,
                    "NameResolution... handles the the name of all peers, that\n"
                    "connects among each other within a session. \n"
                    "On the main server the session must create a NameResolutionServer. Each\n"
                    "connecting client must instanciate an NameResolutionClient (automatically done\n"
                    "within RPCServer.), that request an unique network-name, for identifying own ressources\n"
                    "within the session(s).")
    SL_REFLECT_METHOD(MethodInfo::REQUEST, RegistrationRequest);
    SL_REFLECT_METHOD(MethodInfo::RESPONSE, OnRegistrationResponse);
    SL_REFLECT_METHOD(MethodInfo::REQUEST, SubscribeRequest);
    record_.AddProperty<NameResolution>(&gNameResolutionDefaultName, "gNameResolutionDefaultName",
                                        TypeInfo::cDefaultSharedSectionName, nullptr);
SL_REFLECTION_END()

NameResolution::NameResolution(bool isServer, const std::string& hostName) : IExternizable(gNameResolutionDefaultName) {
    DefaultInit(isServer, hostName);
}

NameResolution::NameResolution(bool isServer) : NameResolution(isServer, hx::basic_service::GetHostName()) {}

NameResolution::NameResolution() : NameResolution(false) {}

NameResolution::~NameResolution() {
    // Disconnecting comes first, while the tables and mLocalNode still stand: the channel and
    // registration handlers use mLocalNode without a null check. Clearing then drops this object's
    // references only, so descriptions handed out by the getters live on with their holders.
    disconnect_all();
    WriterLock hold(this);
    mRoutes.clear();
    mRootNode = nullptr;
    mLocalNode = nullptr;
    mCreated.clear();
}

// Sets the node up as unattached: both repository pointers stay null until OnRPC_ServerAdded. For
// host "alpha" the node's own address becomes "alpha/", the trailing slash being part of the form
// that ResolveChannel compares with. Distance 0 marks the server role, -1 a client that knows no
// root yet.
void NameResolution::DefaultInit(bool isServer, const std::string& hostName) {
    {
        WriterLock hold(this);
        mObjectRepository = nullptr;
        mTypeRepository = nullptr;
        mIsServer = isServer;
        NodeDescriptionPtr local(new NodeDescription);
        local->mUserName = hx::basic_service::GetUserName();
        local->mHostName = hostName;
        local->mProcessID = static_cast<std::int64_t>(hx::threading::GetCurrentProcessID());
        local->mNetworkAddress = hostName + "/";
        local->mDistanceToRootNode = isServer ? 0 : -1;
        mLocalNode = local;
    }
    // Called after the inner scope has released the write lock, which OnAddedSinkConnector and
    // RemoveRoute take themselves.
    SubscribeChannelEvents(false);
}

// Both arguments are ignored and the call is let in, so refusing bad input is left to the
// handlers: fileRegistration and OnRegistrationResponse each check the channel, the address, the
// distance and the identity of the description.
bool NameResolution::AcceptsCallFrom(const MethodInfo*, std::int32_t) const { return true; }

// Meaningful while a peer's call is being dispatched. A negative result makes both registration
// handlers refuse, since a route needs a real channel.
std::int32_t NameResolution::requestingChannel() { return SerializationContext::GetCurrentRequestingChannel(); }

// ---- server attached and removed ----------------------------------------------------

void NameResolution::OnRPC_ServerAdded(Ptr<RPC_Server> server) {
    // The domain lock is taken before this object's own lock, and OnRPC_ServerRemoving keeps the
    // same order; reversing it in one place could deadlock. With a null server the pointers stay
    // as they are, but the base class call and the subscription still run.
    if (server) {
        hx::threading::Lock domain(server->GetDomainLock());
        WriterLock hold(this);
        mObjectRepository = server->GetObjectRepository();
        mTypeRepository = server->GetTypeRepository().get();
    }
    IExternizable::OnRPC_ServerAdded(server);
    // A client node registers over every connector its server has or gains.
    SubscribeChannelEvents(true);
}

void NameResolution::OnRPC_ServerRemoving() {
    // Fetched before the base class handles the removal, because it is needed afterwards to clear
    // the pointers under the same two locks that guarded setting them. Without a domain lock, this
    // object's own lock alone covers the clearing.
    hx::threading::Lockable* domain = GetDomainLock();
    IExternizable::OnRPC_ServerRemoving();
    if (domain) {
        hx::threading::Lock hold(*domain);
        WriterLock write(this);
        mObjectRepository = nullptr;
        mTypeRepository = nullptr;
    } else {
        WriterLock write(this);
        mObjectRepository = nullptr;
        mTypeRepository = nullptr;
    }
}

// ---- registration --------------------------------------------------------------------

void NameResolution::OnAddedSinkConnector(std::int32_t channel) {
    IExternizable::OnAddedSinkConnector(channel);
    NodeDescriptionPtr local;
    {
        WriterLock hold(this);
        // A node in server role does not register itself; it waits for the peer's
        // RegistrationRequest and answers that.
        if (mIsServer) return;
        local = mLocalNode;
    }
    // Sent after this object's lock is left: a send runs into the
    // receivers' locks, and a server dispatches to this object under its
    // own lock (the server emits the added event with no lock held).
    RemoteInvoke(AdressLabel(channel), &NameResolution::RegistrationRequest, local);
}

bool NameResolution::IsValidNetworkAddress(const std::string& address) {
    // The size test comes first because back() on an empty string is undefined; it also rejects a
    // lone "/". For "alpha/" the name checked is "alpha".
    return address.size() >= 2 && address.back() == '/' &&
           AdressLabel::IsValidName(address.substr(0, address.size() - 1));
}

namespace {

// Whether a description a peer sent can be taken: a fresh object (never one
// of ours that a reference named), one valid segment, a distance in range.
bool Acceptable(const NameResolution::NodeDescription& description) {
    // Tests the values only; whether the pointer is one of this node's own descriptions is for the
    // callers to check. A distance of -1 is allowed and means the peer knows no root. The upper
    // limit keeps the distance + 1 computed from it small, at most 65.
    return NameResolution::IsValidNetworkAddress(description.mNetworkAddress) &&
           description.mDistanceToRootNode >= -1 && description.mDistanceToRootNode <= NameResolution::kMaxDistance;
}

}  // namespace

// The description's mChannel must be set before the call, since it decides which earlier routes
// go. The description itself is spared by the pointer comparison.
void NameResolution::fileRoute(const NodeDescriptionPtr& description) {
    // One route per channel: the channel's earlier registration goes.
    for (auto it = mRoutes.begin(); it != mRoutes.end();) {
        if (it->second->mChannel == description->mChannel && it->second != description)
            it = mRoutes.erase(it);
        else
            ++it;
    }
    // A root learned over this channel is replaced along with its route, so the local distance
    // falls back to its starting value. OnRegistrationResponse relies on this: with the old root
    // gone, the new responder can become root even if its distance is larger than before.
    if (mRootNode && mRootNode->mChannel == description->mChannel && mRootNode != description) {
        mRootNode = nullptr;
        mLocalNode->mDistanceToRootNode = mIsServer ? 0 : -1;
    }
    mRoutes.emplace(AdressLabel::GetFirstPathSegment(description->mNetworkAddress), description);
}

void NameResolution::RegistrationRequest(const NodeDescriptionPtr& requester) {
    const std::int32_t channel = requestingChannel();
    std::string address;
    NodeDescriptionPtr local;
    // A refused request gets no answer; the refusal shows only in this node's log.
    if (!fileRegistration(requester, channel, address, local)) return;
    // Answered after this object's lock is left, as the request was sent.
    RemoteInvoke(AdressLabel(channel), &NameResolution::OnRegistrationResponse, address, local);
}

bool NameResolution::fileRegistration(const NodeDescriptionPtr& requester, std::int32_t channel, std::string& address,
                                      NodeDescriptionPtr& local) {
    WriterLock hold(this);
    if (!requester) {
        HX_LOG(hx::LogError) << "Requesting Node Description is NULL." << std::endl;
        return false;
    }
    // Identity is compared by pointer: a reference sent by a peer can resolve to an object this
    // node already holds, and filing that one would overwrite its address and channel.
    bool known = requester == mLocalNode || requester == mRootNode;
    for (const auto& route : mRoutes) known = known || route.second == requester;
    // An empty address is made from the host name below.
    const bool valid = requester->mNetworkAddress.empty() || Acceptable(*requester);
    // The distance is tested again here because an empty address skips Acceptable above.
    if (known || !valid || channel < 0 || requester->mDistanceToRootNode < -1 ||
        requester->mDistanceToRootNode > kMaxDistance) {
        HX_LOG_THIS(hx::LogWarning, this) << "refused a registration from channel " << channel << std::endl;
        return false;
    }
    // The channel's own earlier route does not make the name taken.
    for (auto it = mRoutes.begin(); it != mRoutes.end();) {
        if (it->second->mChannel == channel)
            it = mRoutes.erase(it);
        else
            ++it;
    }
    // Has to follow the erasing loop: if channel 2 registers again as "alpha/", its old route
    // would otherwise make the name taken and turn it into "alpha_0/".
    CreateNetworkName(*requester);
    // Needed a second time because an address built from the peer's host name has not been checked
    // until now.
    if (!Acceptable(*requester)) {
        HX_LOG_THIS(hx::LogWarning, this) << "refused a registration from channel " << channel << std::endl;
        return false;
    }
    // Set before fileRoute, which finds the channel's earlier entries by this value.
    requester->mChannel = channel;
    fileRoute(requester);
    address = requester->mNetworkAddress;
    local = mLocalNode;
    return true;
}

void NameResolution::OnRegistrationResponse(const std::string&, const NodeDescriptionPtr& responder) {
    if (!responder) {
        HX_LOG(hx::LogError) << "Incoming Node Description is NULL." << std::endl;
        return;
    }
    const std::int32_t channel = requestingChannel();
    WriterLock hold(this);
    if (!Acceptable(*responder) || responder == mLocalNode || responder == mRootNode || channel < 0) {
        HX_LOG_THIS(hx::LogWarning, this) << "refused a registration response from channel " << channel << std::endl;
        return;
    }
    // A description that is already filed is left untouched, including its channel.
    for (const auto& route : mRoutes) {
        if (route.second == responder) return;
    }
    responder->mChannel = channel;
    fileRoute(responder);
    const std::int32_t distance = responder->mDistanceToRootNode;
    // A peer at distance -1 is filed as a route but cannot become root. The comparison is strict,
    // so among equals the first stays: a responder at 0 becomes root and puts this node at 1, and
    // a second one at 0 changes nothing.
    if (distance >= 0 && (!mRootNode || distance < mRootNode->mDistanceToRootNode)) {
        mRootNode = responder;
        mLocalNode->mDistanceToRootNode = distance + 1;
    }
}

// ---- routes ----------------------------------------------------------------------------

void NameResolution::OnRemovedSinkConnector(std::int32_t channel) {
    IExternizable::OnRemovedSinkConnector(channel);
    RemoveRoute(channel, "", hx::sl_ConnectionClosed);
}

void NameResolution::RemoveRoute(std::int32_t channel, const std::string&, hx::ErrorID) {
    WriterLock hold(this);
    NodeDescriptionPtr nearest;
    // One pass both drops the channel's routes and finds the nearest node among the rest. If the
    // root was on the lost channel and the remaining distances are 2 and -1, the node at 2 becomes
    // root and the local distance 3.
    for (auto it = mRoutes.begin(); it != mRoutes.end();) {
        if (it->second->mChannel == channel) {
            it = mRoutes.erase(it);
            continue;
        }
        const std::int32_t distance = it->second->mDistanceToRootNode;
        if (distance >= 0 && (!nearest || distance < nearest->mDistanceToRootNode)) nearest = it->second;
        ++it;
    }
    if (!mRootNode || mRootNode->mChannel == channel) SetRootNode(nearest);
}

// Takes no lock itself; RemoveRoute calls it with the write lock held.
void NameResolution::SetRootNode(const NodeDescriptionPtr& root) {
    mRootNode = root;
    mLocalNode->mDistanceToRootNode = root ? root->mDistanceToRootNode + 1 : -1;
}

// Changes the description in place and reads mRoutes without locking, so the caller holds the
// lock, as fileRegistration does.
void NameResolution::CreateNetworkName(NodeDescription& description) const {
    std::string& address = description.mNetworkAddress;
    if (address.empty()) address = (description.mHostName.empty() ? std::string("zelto") : description.mHostName) + "/";
    if (mRoutes.find(address) == mRoutes.end()) return;
    const std::string base = address.substr(0, address.size() - 1);
    // Bounded: the table holds one route per channel.
    for (std::size_t n = 0;; ++n) {
        // With "alpha/" and "alpha_0/" filed, a further "alpha/" tries "alpha_0/", finds it taken
        // and gets "alpha_1/". The slash is cut from the base first so that the number lands
        // inside the segment.
        std::string candidate = base + "_" + std::to_string(n) + "/";
        if (mRoutes.find(candidate) == mRoutes.end()) {
            address = candidate;
            return;
        }
    }
}

// Tries the node's own address, then the filed routes, then, with useRoot, the root as the way to
// names not known here. If the root is on channel 3 and the current call came from channel 3, the
// answer is kUnknown, which prevents two nodes from passing a request back and forth.
std::int32_t NameResolution::ResolveChannel(const std::string& name, bool useRoot) const {
    const std::string segment = AdressLabel::GetFirstPathSegment(name);
    ReaderLock hold(this);
    if (mLocalNode && segment == mLocalNode->mNetworkAddress) return kOwnNode;
    auto it = mRoutes.find(segment);
    if (it != mRoutes.end()) return it->second->mChannel;
    if (useRoot && mRootNode) {
        // A request is never routed back where it came from.
        return mRootNode->mChannel == requestingChannel() ? kUnknown : mRootNode->mChannel;
    }
    return kUnknown;
}

// ---- subscriptions -------------------------------------------------------------------

std::int32_t NameResolution::Subscribe(const IExternizable* object) {
    if (!object) return kUnknown;
    // A path on this node gives kOwnNode and an unreachable one kUnknown; both are negative, so
    // the other overload returns them without sending.
    return Subscribe(ResolveChannel(object->GetPath(), true), object);
}

std::int32_t NameResolution::Subscribe(std::int32_t channel, const IExternizable* object) {
    // A null object also returns the channel unchanged, so a non-negative result alone does not
    // prove that a request was sent.
    if (channel < 0 || !object) return channel;
    const TypeInfo* record = object->GetTypeInfo();
    const std::string className = record ? record->mXmlName : std::string();
    const std::string path = object->GetPath();
    // Sent without this object's lock (the call is written under it): the
    // send's write event comes before it, as a dispatch into it shows.
    RemoteInvoke(AdressLabel(channel), &NameResolution::SubscribeRequest, className, path, 0u, 0u);
    return channel;
}

void NameResolution::SubscribeRequest(const std::string& className, const std::string& path, unsigned int,
                                      unsigned int) {
    const std::int32_t channel = requestingChannel();
    std::string localName = path;
    ObjectRepository* repository;
    TypeRepository* types;
    {
        ReaderLock hold(this);
        const std::string& own = mLocalNode->mNetworkAddress;
        // Repository names are relative to the node: with own address "alpha/", the path
        // "alpha/Motor" is looked up as "Motor". A path without that prefix is used as it stands.
        if (localName.compare(0, own.size(), own) == 0) localName = localName.substr(own.size());
        repository = mObjectRepository;
        types = mTypeRepository;
    }
    if (!repository) return;
    Ptr<IExternizable> object;
    {
        ReaderLock read(repository);
        // The counted reference keeps the object alive after the read lock is left, so
        // SubscribeRequestByPeer runs with neither the repository's lock nor this object's lock
        // held by this method.
        object = repository->HoldInstance(localName);
    }
    if (object) {
        object->SubscribeRequestByPeer(channel);
        return;
    }
    // Looked up without the root: an object is created only for a path whose first segment is a
    // filed route, not for unknown names or this node's own.
    const std::int32_t route = ResolveChannel(localName, false);
    if (route == kUnknown || route == kOwnNode || !types) return;
    // Only a class registered for it, under a valid and free path.
    if (!AdressLabel::IsValidPath(localName) || localName.empty()) return;
    auto it = types->find(className);
    if (it == types->end() || !it->second || !it->second->mCreateFunc) return;
    Ptr<IExternizable> created(it->second->mCreateFunc(localName, true));
    if (!created) return;
    WriterLock hold(this);
    // The stored reference keeps the object alive until this node's destructor clears the list;
    // the local one ends with this call.
    mCreated.push_back(created);
}

// ---- reading -----------------------------------------------------------------------------

bool NameResolution::IsServer() const {
    ReaderLock hold(this);
    return mIsServer;
}

NameResolution::NodeDescriptionPtr NameResolution::GetLocalNode() const {
    ReaderLock hold(this);
    return mLocalNode;
}

NameResolution::NodeDescriptionPtr NameResolution::GetRootNode() const {
    ReaderLock hold(this);
    return mRootNode;
}

NameResolution::Routes NameResolution::GetRoutes() const {
    ReaderLock hold(this);
    // The map is a copy, but its entries point to the shared descriptions, so later changes to a
    // description show through it.
    return mRoutes;
}

std::string NameResolution::GetNetworkAddress() const {
    ReaderLock hold(this);
    return mLocalNode ? mLocalNode->mNetworkAddress : std::string();
}

ObjectRepository* NameResolution::GetObjectRepository() const {
    ReaderLock hold(this);
    // A plain pointer that gives no ownership: null before a server is added and again after
    // OnRPC_ServerRemoving.
    return mObjectRepository;
}

}  // namespace sl
