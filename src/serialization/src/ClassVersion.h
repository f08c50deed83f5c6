#pragma once
// sl::ClassVersion names one versioned thing of the protocol (a transport
// layer, a serial class, a reflected class, a file format) by a 16-bit class
// id derived from its name, with the version this side implements and the
// oldest version of the same thing it still accepts. sl::ClassVersionList
// holds one record per layer or class, in the owner's order; two peers fit
// when their lists compare NoError.
//
// Wire form of one record, 18 bytes, little-endian: class id, the four
// version parts, the four compatible-version parts. The type stays local.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

namespace sl {

class ClassVersion {
public:
    // The kind of thing versioned; never transmitted.
    enum Type : std::uint32_t {
        TYPE_BASE = 0,             // the serial base class, file formats, default records
        TYPE_LAYER = 1,            // a transport layer
        TYPE_CHECKSUM_LAYER = 4,   // the checksum layer
        TYPE_SERIAL_CLASS = 8,     // a serial class of the binary object model
        TYPE_REFLECTED_CLASS = 64  // a reflected class
    };

    // Type 0, class id 0, all parts 0.
    ClassVersion();
    // Init with the same arguments.
    ClassVersion(Type type, const char* className, const char* version, const char* compatibleVersion);

    // The class id of className; the two texts read as "$Revision: 1.14 $":
    // a first word, then up to four numbers separated by "." (missing parts 0).
    void Init(Type type, const char* className, const char* version, const char* compatibleVersion);

    // Bytes of the wire form.
    static std::uint32_t SizeOf() { return 18; }
    // Appends the wire form to list.
    void Serialize(hx::mem::MemoryAtomList& list) const;
    // Takes the wire form from the front of list; the type is kept. False,
    // with list and record unchanged, when fewer than 18 bytes are there.
    bool Deserialize(hx::mem::MemoryAtomList& list);

    // This side's record against the peer's: sl_ProtocollVersionMismatch for
    // another class, sl_ProtocollVersionToNew when the peer is older than
    // this side accepts, sl_ProtocollVersionToOld when this side is older
    // than the peer accepts, NoError otherwise.
    hx::ErrorID Equals(const ClassVersion& remote) const;

    // "1.0", "2.3.4", "2.3.0.1": parts 1 and 2 always, part 3 when it or
    // part 4 is non-zero, part 4 when non-zero.
    std::string GetVersion() const;
    std::string GetCompatibleVersion() const;

    // The class id of a name: the ones' complement of its CRC-16 started at
    // 0xFFFF (CRC-16/USB); 0 for the empty name.
    static std::uint16_t ClassIdOf(const void* name, std::size_t length);
    static std::uint16_t ClassIdOf(const std::string& name) { return ClassIdOf(name.data(), name.size()); }

    std::uint16_t mClassId;
    std::uint16_t mVersion[4];
    std::uint16_t mCompatibleVersion[4];
    Type mType;
};

class ClassVersionList : public std::vector<ClassVersion> {
public:
    // The first record of the class named className, or end().
    const_iterator Find(const std::string& className) const;
    // This side's list against the peer's: sl_ProtocollVersionMismatch (and
    // a log entry) for lists of different lengths, else the first non-zero
    // result of the pairwise comparison, NoError when every pair fits.
    hx::ErrorID Equals(const ClassVersionList& remote) const;
};

// "class_id: 0x..,", then the version and the compatible version with all
// four parts, each on its own indented line.
std::ostream& operator<<(std::ostream& os, const ClassVersion& version);
// "class version list consisting of N layers:" and each record.
std::ostream& operator<<(std::ostream& os, const ClassVersionList& list);

}  // namespace sl
