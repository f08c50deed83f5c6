/*
 * Builds the identity and the two version numbers of a reflected class from text, for builds where
 * ClassVersion.h cannot be included. Init hashes the class name and runs both revision texts
 * through one parser into four-part arrays. The getters and the stream operator turn those arrays
 * back into text, shortened in the getters and in full in the dump.
 */
#include "ReflectionClassVersion.h"

#if !__has_include("ClassVersion.h")

#include <cctype>
#include <cstring>

#include "Crc16.h"
#include "LogIndent.h"

namespace sl {
namespace {

// Skips leading blanks and the first word, then reads up to four numbers
// joined by "."; parts not read stay 0.
void parseVersion(const char* text, std::uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    if (!text) return;
    const char* p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // For "$Revision: 1.83 $" the first word is skipped, 1 and 83 are stored, and the blank after
    // them ends the loop with the last two parts still 0.
    for (int i = 0; i < 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return;
        unsigned long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            value = value * 10 + static_cast<unsigned long>(*p++ - '0');
        // Only the low 16 bits are kept, so 65537 is stored as 1.
        parts[i] = static_cast<std::uint16_t>(value);
        if (*p != '.') return;
        ++p;
    }
}

std::string versionText(const std::uint16_t parts[4]) {
    const int count = parts[3] ? 4 : (parts[2] ? 3 : 2);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += '.';
        text += std::to_string(parts[i]);
    }
    return text;
}

void writeParts(std::ostream& os, const std::uint16_t parts[4]) {
    os << std::dec << parts[0] << '.' << parts[1] << '.' << parts[2] << '.' << parts[3];
}

}  // namespace

void ClassVersion::Init(Type type, const char* className, const char* version, const char* compatibleVersion) {
    hx::Crc16 crc(0xFFFF);
    if (className) crc.crc16_update(className, std::strlen(className));
    mClassId = static_cast<std::uint16_t>(~crc.mCrc);
    parseVersion(version, mVersion);
    parseVersion(compatibleVersion, mCompatibleVersion);
    mType = type;
}

std::string ClassVersion::GetVersion() const { return versionText(mVersion); }

std::string ClassVersion::GetCompatibleVersion() const { return versionText(mCompatibleVersion); }

std::ostream& operator<<(std::ostream& os, const ClassVersion& version) {
    os << "class_id: 0x" << std::hex << version.mClassId << std::dec << "," << std::endl;
    os << hx::tab << " version: ";
    writeParts(os, version.mVersion);
    os << std::endl << hx::tab << " compatible to: ";
    writeParts(os, version.mCompatibleVersion);
    return os;
}

}  // namespace sl

#endif
