/*
 * Turns class names and revision texts into compact version records, carries them through byte
 * lists and decides whether two peers fit. Init hashes the name and parses both texts; Serialize
 * and Deserialize share one fixed field order, so a change to either needs the same change in the
 * other. Equals then sets the local record against the received one, and the list form does this
 * position by position, so both peers must hold their records in the same order.
 */
#include "ClassVersion.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "Crc16.h"
#include "FullLog.h"
#include "LogIndent.h"
#include "mem/CheckedReader.h"

namespace sl {

namespace {

// Reads "word n1.n2.n3.n4" as scanf reads "%*s%u.%u.%u.%u": the first word is
// skipped without being stored, so its length does not matter.
void ParseVersion(const char* text, std::uint16_t (&parts)[4]) {
    // sscanf leaves unmatched targets untouched, so these zeros become the missing parts:
    // "$Revision: 1.14 $" gives 1, 14, 0, 0. A null text gives four zeros.
    unsigned int values[4] = {0, 0, 0, 0};
    if (text) std::sscanf(text, "%*s%u.%u.%u.%u", &values[0], &values[1], &values[2], &values[3]);
    for (int i = 0; i < 4; ++i) parts[i] = static_cast<std::uint16_t>(values[i]);
}

// -1, 0 or 1 as a compares to b, part 1 first.
int CompareParts(const std::uint16_t (&a)[4], const std::uint16_t (&b)[4]) {
    // The first differing part decides, compared as a number and not as text: 1.10 is newer than
    // 1.9.
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

std::string PartsText(const std::uint16_t (&parts)[4]) {
    const int count = parts[3] != 0 ? 4 : parts[2] != 0 ? 3 : 2;
    std::string text = std::to_string(parts[0]);
    for (int i = 1; i < count; ++i) text += "." + std::to_string(parts[i]);
    return text;
}

void PutParts(hx::mem::MemoryAtomList& list, const std::uint16_t (&parts)[4]) {
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i) {
        // Low byte first by shifting, whatever the host's byte order: 0x0102 is stored as 02 01.
        bytes[2 * i] = static_cast<unsigned char>(parts[i]);
        bytes[2 * i + 1] = static_cast<unsigned char>(parts[i] >> 8);
    }
    list.push_back(bytes, 8);
}

void WriteAllParts(std::ostream& os, const std::uint16_t (&parts)[4]) {
    os << parts[0] << '.' << parts[1] << '.' << parts[2] << '.' << parts[3];
}

}  // namespace

ClassVersion::ClassVersion() : mClassId(0), mVersion{0, 0, 0, 0}, mCompatibleVersion{0, 0, 0, 0}, mType(TYPE_BASE) {}

ClassVersion::ClassVersion(Type type, const char* className, const char* version, const char* compatibleVersion)
    : ClassVersion() {
    Init(type, className, version, compatibleVersion);
}

void ClassVersion::Init(Type type, const char* className, const char* version, const char* compatibleVersion) {
    // strlen must not see a null pointer, so a null name is hashed as the empty one.
    mClassId = className ? ClassIdOf(className, std::strlen(className)) : ClassIdOf("", 0);
    ParseVersion(version, mVersion);
    ParseVersion(compatibleVersion, mCompatibleVersion);
    mType = type;
}

std::uint16_t ClassVersion::ClassIdOf(const void* name, std::size_t length) {
    hx::Crc16 crc(0xFFFF);
    crc.crc16_update(name, length);
    // The cast keeps the low 16 bits of the complement: 0x1234 gives 0xEDCB.
    return static_cast<std::uint16_t>(~crc.mCrc);
}

void ClassVersion::Serialize(hx::mem::MemoryAtomList& list) const {
    const unsigned char id[2] = {static_cast<unsigned char>(mClassId), static_cast<unsigned char>(mClassId >> 8)};
    list.push_back(id, 2);
    PutParts(list, mVersion);
    PutParts(list, mCompatibleVersion);
}

bool ClassVersion::Deserialize(hx::mem::MemoryAtomList& list) {
    hx::mem::CheckedReader reader(list);
    // Word 0 is the id, 1 to 4 the version, 5 to 8 the compatible version. They are collected here
    // first so that a short list returns before any member changes.
    std::uint16_t words[9];
    for (std::uint16_t& word : words)
        if (!reader.ReadU16(word)) return false;
    // Reached only once all nine reads have succeeded; committing earlier would break the promise
    // to leave the list unchanged on failure.
    reader.Commit();
    mClassId = words[0];
    for (int i = 0; i < 4; ++i) {
        mVersion[i] = words[1 + i];
        mCompatibleVersion[i] = words[5 + i];
    }
    return true;
}

hx::ErrorID ClassVersion::Equals(const ClassVersion& remote) const {
    // Checked first, because version numbers of different classes cannot be compared.
    if (mClassId != remote.mClassId) return hx::sl_ProtocollVersionMismatch;
    // If this side accepts 1.10 and up, a peer at 1.9 fails here; the next test is the same rule
    // seen from the peer. Equal versions pass both.
    if (CompareParts(mCompatibleVersion, remote.mVersion) > 0) return hx::sl_ProtocollVersionToNew;
    if (CompareParts(mVersion, remote.mCompatibleVersion) < 0) return hx::sl_ProtocollVersionToOld;
    return hx::NoError;
}

std::string ClassVersion::GetVersion() const { return PartsText(mVersion); }

std::string ClassVersion::GetCompatibleVersion() const { return PartsText(mCompatibleVersion); }

ClassVersionList::const_iterator ClassVersionList::Find(const std::string& className) const {
    // Records hold no name, so the search goes by id, and the first match wins.
    const std::uint16_t id = ClassVersion::ClassIdOf(className);
    for (const_iterator it = begin(); it != end(); ++it)
        if (it->mClassId == id) return it;
    return end();
}

hx::ErrorID ClassVersionList::Equals(const ClassVersionList& remote) const {
    // Equal sizes also keep remote[i] in range in the loop below. Two empty lists fit.
    if (size() != remote.size()) {
        HX_LOG(hx::LogError) << "different number of class objects are stacked (own size: " << size()
                             << ", remote size: " << remote.size() << ")!" << std::endl;
        return hx::sl_ProtocollVersionMismatch;
    }
    for (size_type i = 0; i < size(); ++i) {
        const hx::ErrorID result = (*this)[i].Equals(remote[i]);
        if (result != hx::NoError) return result;
    }
    return hx::NoError;
}

std::ostream& operator<<(std::ostream& os, const ClassVersion& version) {
    // std::hex stays set on the stream, so std::dec must follow the id; otherwise version part 14
    // would print as "e".
    os << "class_id: 0x" << std::hex << version.mClassId << std::dec << "," << std::endl;
    os << hx::tab << " version: ";
    WriteAllParts(os, version.mVersion);
    os << std::endl << hx::tab << " compatible to: ";
    WriteAllParts(os, version.mCompatibleVersion);
    return os;
}

std::ostream& operator<<(std::ostream& os, const ClassVersionList& list) {
    os << "class version list consisting of " << list.size() << " layers:" << std::endl;
    for (const ClassVersion& version : list) os << version << std::endl;
    return os;
}

}  // namespace sl
