#include "host/FileRMI.h"

namespace service {
namespace filesystem {

SL_REFLECTION_BEGIN(service::filesystem::FileRMI, sl::IExternizable, nullptr)
    SL_REFLECT_PROPERTY(mNativePath);
SL_REFLECTION_END()

FileRMI::FileRMI() {}

FileRMI::FileRMI(const std::string& path) : mNativePath(path) {}

FileRMI::~FileRMI() { disconnect_all(); }

void FileRMI::RefreshFlags() {}

}  // namespace filesystem
}  // namespace service
