// The parts of the embedded files that differ by platform: here there is no
// extraction to disk and no resource enumeration.

#include "io/LocalFile.h"

namespace hx {
namespace io {

std::pair<std::FILE*, std::string> LocalFile::Cache(const std::string&, bool) {
    return std::pair<std::FILE*, std::string>(nullptr, std::string());
}

int EnumRessources(const char*, void*) { return 1; }

}  // namespace io
}  // namespace hx
