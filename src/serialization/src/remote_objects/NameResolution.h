#pragma once
// sl::NameResolution: the network names of the nodes of a session and the
// routes to them. Every RPC server carries one, filed as "NameResolution".
// A node in client role registers over each sink connector its server gains
// (RegistrationRequest with its own description); the peer makes the
// requester's address unique among its routes, files the route and answers
// with its own description, which the requester files in turn, taking the
// peer nearest to the server-role node as its root. ResolveChannel then
// tells over which channel an object path is reached, and Subscribe carries
// a subscription to the node that holds the object.
//
// Peer input: a description's address must be one valid segment (a valid
// name followed by "/"), a claimed distance lies in -1..kMaxDistance, and
// each channel keeps one route (a new registration replaces the channel's
// earlier one), so the table is bounded by the connections.
//
// Locks: the object's reader/writer lock guards the table, the root and the
// own description (held for writing while a call is written and sent).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"

namespace sl {

class ObjectRepository;
class TypeRepository;

class NameResolution : public IExternizable {
    SL_REFLECTED_CLASS()
public:
    // The description of one node of a session; travels by its reflected
    // properties (mChannel is local: it never leaves the node).
    class NodeDescription : public IExternizable {
        SL_REFLECTED_CLASS()
    public:
        NodeDescription();
        ~NodeDescription() override;

        std::string mUserName;
        std::string mHostName;
        std::int64_t mProcessID = 0;
        std::string mNetworkAddress;
        // The channel this description arrived on; -3 for the node's own.
        std::int32_t mChannel = -3;
        std::int32_t mDistanceToRootNode = -1;
    };
    typedef hx::smart_ptr::Ptr<NodeDescription> NodeDescriptionPtr;
    typedef std::map<std::string, NodeDescriptionPtr> Routes;

    // "NameResolution": the instance name.
    static const std::string gNameResolutionDefaultName;
    // Channel codes of ResolveChannel beside the channels.
    static constexpr std::int32_t kOwnNode = -3;
    static constexpr std::int32_t kUnknown = -2;
    // The largest distance to the root a peer may claim.
    static constexpr std::int32_t kMaxDistance = 64;

    NameResolution(bool isServer, const std::string& hostName);
    explicit NameResolution(bool isServer);
    // The reflection factory's: client role, the host's name.
    NameResolution();
    ~NameResolution() override;

    void DefaultInit(bool isServer, const std::string& hostName);

    void OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server) override;
    void OnRPC_ServerRemoving() override;
    void OnAddedSinkConnector(std::int32_t channel) override;
    void OnRemovedSinkConnector(std::int32_t channel) override;

    // Reflected calls of peers.
    void RegistrationRequest(const NodeDescriptionPtr& requester);
    void OnRegistrationResponse(const std::string& assignedAddress, const NodeDescriptionPtr& responder);
    void SubscribeRequest(const std::string& className, const std::string& path, unsigned int, unsigned int);

    // The channel over which name is reached; kOwnNode or kUnknown.
    std::int32_t ResolveChannel(const std::string& name, bool useRoot) const;
    // Asks the peer on channel (or the one ResolveChannel finds) for a
    // subscription to object; a negative channel is returned, nothing sent.
    std::int32_t Subscribe(std::int32_t channel, const IExternizable* object);
    std::int32_t Subscribe(const IExternizable* object);
    // Forgets the routes over channel and picks a new root if need be.
    void RemoveRoute(std::int32_t channel, const std::string& text, hx::ErrorID error);
    void SetRootNode(const NodeDescriptionPtr& root);
    // Makes description's address unique among the routing keys.
    void CreateNetworkName(NodeDescription& description) const;

    // Whether address is one valid segment: a valid name and "/".
    static bool IsValidNetworkAddress(const std::string& address);

    // Copies under the read lock.
    bool IsServer() const;
    NodeDescriptionPtr GetLocalNode() const;
    NodeDescriptionPtr GetRootNode() const;
    Routes GetRoutes() const;
    std::string GetNetworkAddress() const;
    ObjectRepository* GetObjectRepository() const;

protected:
    // Registration answers come from the peer asked, which is no
    // subscription: taken from any channel.
    bool AcceptsCallFrom(const MethodInfo* method, std::int32_t channel) const override;

private:
    // The channel of the call being dispatched; -2 when none.
    static std::int32_t requestingChannel();
    // Files description under its first path segment (write lock held);
    // the channel's earlier route goes.
    void fileRoute(const NodeDescriptionPtr& description);
    // Under the write lock: checks requester's registration from channel
    // and files its route; true with the address given to it and the local
    // node to answer with, false when refused.
    bool fileRegistration(const NodeDescriptionPtr& requester, std::int32_t channel, std::string& address,
                          NodeDescriptionPtr& local);

    bool mIsServer = false;
    NodeDescriptionPtr mLocalNode;
    NodeDescriptionPtr mRootNode;
    TypeRepository* mTypeRepository = nullptr;
    ObjectRepository* mObjectRepository = nullptr;
    Routes mRoutes;
    // Objects SubscribeRequest created for peers; owned.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> mCreated;
};

}  // namespace sl
