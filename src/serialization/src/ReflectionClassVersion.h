#pragma once
// The class version a reflection record carries. The full record (wire form,
// comparison, lists) lives in ClassVersion.h; until that header is part of the
// library this file defines the part the records use: construction from a
// type, a class name and two revision texts, the version texts and the dump.

#if __has_include("ClassVersion.h")
#include "ClassVersion.h"
#else

#include <cstdint>
#include <ostream>
#include <string>

namespace sl {

class ClassVersion {
public:
    // The kind of thing versioned; 64 is a reflected class.
    enum Type : std::uint32_t { TYPE_REFLECTED_CLASS = 64 };

    ClassVersion() : mClassId(0), mVersion(), mCompatibleVersion(), mType(Type(0)) {}
    ClassVersion(Type type, const char* className, const char* version, const char* compatibleVersion) {
        Init(type, className, version, compatibleVersion);
    }

    // Fills the identifier of the class name (complemented CRC-16), the two
    // four-part versions read from the texts, and the type.
    void Init(Type type, const char* className, const char* version, const char* compatibleVersion);

    // "1.29", "2.3.4" or "2.3.0.1": trailing zero parts after the second dropped.
    std::string GetVersion() const;
    std::string GetCompatibleVersion() const;

    std::uint16_t mClassId;
    std::uint16_t mVersion[4];
    std::uint16_t mCompatibleVersion[4];
    Type mType;
};

// "class_id: 0x<hex>," then the version and the compatible version, each on
// an indented line with all four parts.
std::ostream& operator<<(std::ostream& os, const ClassVersion& version);

}  // namespace sl

#endif
