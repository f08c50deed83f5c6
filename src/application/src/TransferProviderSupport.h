#pragma once
// What the file-transfer, clipboard and XML-transfer providers share: the
// event ids they raise towards the facade, the result a finished download
// is reported with, the filling of an available-blocks vector, and the
// operations of a provider without properties.

#include <string>
#include <vector>

#include "ErrorID.h"
#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace al {

// Event ids of the transfer providers' signals.
enum TransferEventIds : zelto::EventId {
    kBlockLinked = 55,                // a peer's block became known
    kBlockUnlinked = 57,              // a peer withdrew its block
    kFileDownloadEnded = 67,          // a file or clipboard download ended
    kDirectoryDownloadEnded = 68,     // a directory download ended
    kBlockMounted = 72,               // a local block was offered
    kBlockUnmounted = 74,             // a local block was withdrawn
    kLocalClipboardChanged = 83,      // the local clipboard's content changed
    kXmlStringReceived = 87           // a peer's XML string arrived
};

// A download's end as the facade hears it: 0 for success, and
// zelto_ObsoleteErrorCode for any failure (the client's own code stays
// with the client).
inline hx::ErrorID DownloadResult(hx::ErrorID clientResult) {
    return clientResult == hx::NoError ? hx::NoError : hx::zelto_ObsoleteErrorCode;
}

// Replaces blocks with the client's local block handles, in the client's
// order, followed by its remote ones.
template <class Client>
void CollectAvailableBlocks(const Client& client, std::vector<zelto::Handle>& blocks) {
    blocks.clear();
    for (const zelto::Handle& block : client.EnumerateLocalBlocks()) blocks.push_back(block);
    for (const zelto::Handle& block : client.EnumerateRemoteBlocks()) blocks.push_back(block);
}

}  // namespace al
