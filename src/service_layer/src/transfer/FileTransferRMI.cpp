// The file-transfer channel and its record.

#include "transfer/FileTransferRMI.h"

#include <algorithm>
#include <cstring>

namespace service_layer {

namespace {

typedef FileTransferRMI::NetFileInfo NetFileInfo;

// Registered at program start. The record shares its registered text (and
// so its class id) with the clipboard channel's record; each channel's own
// class table decides which record the id makes.
const bool g_fileTransferRegistered =
    FileTransferRMI::Register("class FileTransferRMI", "$Revision: 1.10 $", "Revision: 1.0 $") &&
    BlockTransferRMI::BlockProperties::RegisterRecordClass<NetFileInfo>(
        "class \"BlockTransferRMI::BlockProperties\"", "FileTransferRMI::NetFileInfo",
        "class \"FileTransferRMI::NetFileInfo\"", "$Revision: 1.10 $", false);

}  // namespace

FileTransferRMI::NetFileInfo::NetFileInfo(sl::SerialDomain* domain) : BindSerial(domain) {}

FileTransferRMI::NetFileInfo::NetFileInfo(sl::SerialDomain* domain,
                                          const hx::smart_ptr::Ptr<sl::TransportProperties>& properties)
    : BindSerial(domain, properties) {}

FileTransferRMI::NetFileInfo::~NetFileInfo() {}

int FileTransferRMI::NetFileInfo::Serialize(sl::SerialScatterGather& packet) const {
    // The part, name, flag and path text in one piece, made in a buffer
    // each thread keeps: the fixed-size head written in place, the path
    // text appended and its length filled in after it.
    thread_local std::string text;
    const std::size_t nameAt = kPartBytes + 4;
    const std::size_t lengthAt = nameAt + mName.size() + 1;
    text.resize(lengthAt + 4);
    std::uint8_t* const head = reinterpret_cast<std::uint8_t*>(&text[0]);
    PutPart(head);
    EncodeU32(head + kPartBytes, static_cast<std::uint32_t>(mName.size()));
    if (!mName.empty()) std::memcpy(head + nameAt, mName.data(), mName.size());
    head[lengthAt - 1] = mPath.IsFile() ? 1 : 0;
    mPath.AppendPathTo(text);
    EncodeU32(reinterpret_cast<std::uint8_t*>(&text[lengthAt]), static_cast<std::uint32_t>(text.size() - lengthAt - 4));
    AppendWithPart(packet, text);
    return packet.mResult;
}

bool FileTransferRMI::NetFileInfo::ReadFromOneCopy(sl::SerialScatterGather& packet) {
    std::uint8_t bytes[kOneCopyBytes];
    const std::uint32_t n = packet.copy_front(bytes, std::min<std::uint32_t>(packet.size(), kOneCopyBytes));
    // The part without extra bytes, the name's length, the name, the flag
    // and the path's length, the path: each must lie within the copy.
    if (n < kPartBytes + 4) return false;
    const FixedPart part = DecodePart(bytes);
    if (part.mExtraBytes != 0) return false;
    std::uint32_t at = kPartBytes;
    const std::uint32_t nameBytes = DecodeU32(bytes + at);
    at += 4;
    if (nameBytes > n - at || n - at - nameBytes < 5) return false;
    const char* const name = reinterpret_cast<const char*>(bytes + at);
    at += nameBytes;
    const bool isFile = bytes[at] != 0;
    const std::uint32_t pathBytes = DecodeU32(bytes + at + 1);
    at += 5;
    if (pathBytes > n - at) return false;
    packet.pop_front(at + pathBytes);
    AssignFixedPart(part);
    mName.assign(name, nameBytes);
    mPath.Set(reinterpret_cast<const char*>(bytes + at), pathBytes, isFile);
    return true;
}

int FileTransferRMI::NetFileInfo::Deserialize(sl::SerialScatterGather& packet) {
    if (packet.Failed()) return packet.mResult;
    if (ReadFromOneCopy(packet)) return packet.mResult;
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
    : RegisteredDomain(manager, 0, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(8))) {
    (void)g_fileTransferRegistered;
    mClassCreators[NetFileInfo::g_id().first] = &NetFileInfo::CreateObject;
}

FileTransferRMI::~FileTransferRMI() {}

}  // namespace service_layer
