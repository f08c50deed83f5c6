// The file-transfer channel and its record.

#include "FileTransferRMI.h"

namespace service_layer {

namespace {

typedef FileTransferRMI::NetFileInfo NetFileInfo;

void AppendLength(std::string& out, std::size_t n) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<std::uint32_t>(n) >> (8 * i));
}

bool RegisterChannel() {
    static const char* const name = "class FileTransferRMI";
    FileTransferRMI::g_fullId() = sl::Serial::ReportClass(name, &FileTransferRMI::CreateObject, true);
    FileTransferRMI::g_version().Init(sl::ClassVersion::TYPE_SERIAL_CLASS, name, "$Revision: 1.10 $",
                                      "Revision: 1.0 $");
    return true;
}

// Registered at program start. The record shares its registered text (and
// so its class id) with the clipboard channel's record; each channel's own
// class table decides which record the id makes.
const bool g_fileTransferRegistered =
    RegisterChannel() && BlockTransferRMI::BlockProperties::RegisterRecordClass<NetFileInfo>(
                             "class \"BlockTransferRMI::BlockProperties\"", "FileTransferRMI::NetFileInfo",
                             "class \"FileTransferRMI::NetFileInfo\"", "$Revision: 1.10 $", false);

}  // namespace

FileTransferRMI::NetFileInfo::NetFileInfo(sl::SerialDomain* domain) : BindSerial(domain) {}

FileTransferRMI::NetFileInfo::NetFileInfo(sl::SerialDomain* domain,
                                          const hx::smart_ptr::Ptr<sl::TransportProperties>& properties)
    : BindSerial(domain, properties) {}

FileTransferRMI::NetFileInfo::~NetFileInfo() {}

int FileTransferRMI::NetFileInfo::Serialize(sl::SerialScatterGather& packet) const {
    BlockProperties::Serialize(packet);
    // Name, flag and path text in one piece, made in a buffer each thread keeps.
    const std::string path = mPath.GetPath();
    thread_local std::string tail;
    tail.clear();
    AppendLength(tail, mName.size());
    tail += mName;
    tail += static_cast<char>(mPath.IsFile() ? 1 : 0);
    AppendLength(tail, path.size());
    tail += path;
    packet << std::pair<const void*, unsigned int>(tail.data(), static_cast<unsigned int>(tail.size()));
    return packet.mResult;
}

int FileTransferRMI::NetFileInfo::Deserialize(sl::SerialScatterGather& packet) {
    // Everything is taken before anything is stored, so a short record
    // changes nothing; the path, read last, is left as it was when short.
    Part part;
    ReadPart(packet, part);
    std::string name;
    packet >> name;
    if (packet.Failed()) return packet.mResult;
    if (mPath.Deserialize(packet) != hx::NoError) {
        packet.mResult = hx::sl_DataContentError;
        return packet.mResult;
    }
    AssignPart(part);
    mName.swap(name);
    return packet.mResult;
}

hx::smart_ptr::Ptr<BlockTransferRMI::BlockProperties> FileTransferRMI::NetFileInfo::Clone(
    sl::SerialDomain* domain) const {
    hx::smart_ptr::Ptr<NetFileInfo> clone(new NetFileInfo(domain, CloneProperties()));
    clone->CopyPart(*this);
    clone->mName = mName;
    clone->mPath = mPath;
    return clone;
}

std::uint32_t FileTransferRMI::NetFileInfo::GetNumberSegments() const {
    return static_cast<std::uint32_t>((mSize + 0x1FFFF) >> 17);
}

FileTransferRMI::FileTransferRMI(hx::ZeltoHandleManager& manager)
    : BlockTransferRMI(manager, 0, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(8))) {
    (void)g_fileTransferRegistered;
    mClassCreators[NetFileInfo::g_id().first] = &NetFileInfo::CreateObject;
}

FileTransferRMI::~FileTransferRMI() {}

}  // namespace service_layer
