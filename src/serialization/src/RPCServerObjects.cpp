// The object operations of the RPC server as far as addressable objects need
// them before the server has a repository, connections or a sender: an
// assigned object takes the server as its own, nothing is filed, nothing is
// resolved and nothing is sent.

#include "RPCServer.h"

#include "IExternizable.h"

namespace sl {

bool RPC_Server::AssignObject(IExternizable* object) {
    if (!object) return false;
    // Only a counted server can be held by its objects.
    if (GetRefCount() > 0) object->OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server>(this));
    return true;
}

bool RPC_Server::RemoveObject(IExternizable*) { return true; }

bool RPC_Server::RenameObject(const std::string&, const std::string&, IExternizable*) { return true; }

std::int32_t RPC_Server::Subscribe(IExternizable*) { return -2; }

bool RPC_Server::TrySendMessage(const AdressLabel&, XmlMessage&) { return false; }

std::vector<std::int32_t> RPC_Server::GetSinkConnectorChannels() const { return std::vector<std::int32_t>(); }

}  // namespace sl
