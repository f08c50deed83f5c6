// The file-transfer channel and its record.

#include "FileTransferRMI.h"

namespace service_layer {

namespace {

typedef FileTransferRMI::NetFileInfo NetFileInfo;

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
    packet << mName;
    mPath.Serialize(packet);
    return packet.mResult;
}

int FileTransferRMI::NetFileInfo::Deserialize(sl::SerialScatterGather& packet) {
    // Read into a scratch record first, so that a short record changes nothing.
    NetFileInfo read(nullptr);
    read.BlockProperties::Deserialize(packet);
    packet >> read.mName;
    if (packet.Failed()) return packet.mResult;
    if (read.mPath.Deserialize(packet) != hx::NoError) {
        packet.mResult = hx::sl_DataContentError;
        return packet.mResult;
    }
    CopyPart(read);
    mExtra = std::move(read.mExtra);
    mName = std::move(read.mName);
    mPath = read.mPath;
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
