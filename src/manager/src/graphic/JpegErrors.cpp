#include "graphic/JpegErrors.h"

#include <cstdio>

// After <cstdio>: the codec's header needs FILE and size_t.
#include <jpeglib.h>

#include "FullLog.h"

namespace hx {

// The public manager comes first, so the codec's err pointer is the Impl.
struct JpegErrorManager::Impl {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

namespace {

void jpegErrorExit(j_common_ptr codec) {
    char message[JMSG_LENGTH_MAX];
    (*codec->err->format_message)(codec, message);
    HX_LOG(LogError) << "jpeg codec: " << message << std::endl;
    JpegJumpBack(codec);
}

void jpegOutputMessage(j_common_ptr codec) {
    char message[JMSG_LENGTH_MAX];
    (*codec->err->format_message)(codec, message);
    HX_LOG(LogWarning) << "jpeg codec: " << message << std::endl;
}

}  // namespace

void JpegJumpBack(jpeg_common_struct* codec) {
    std::longjmp(reinterpret_cast<JpegErrorManager::Impl*>(codec->err)->jump, 1);
}

JpegErrorManager::JpegErrorManager() : mImpl(new Impl()) {
    jpeg_std_error(&mImpl->pub);
    mImpl->pub.error_exit = jpegErrorExit;
    mImpl->pub.output_message = jpegOutputMessage;
}

JpegErrorManager::~JpegErrorManager() = default;

jpeg_error_mgr* JpegErrorManager::get() { return &mImpl->pub; }

std::jmp_buf& JpegErrorManager::jump() { return mImpl->jump; }

}  // namespace hx
