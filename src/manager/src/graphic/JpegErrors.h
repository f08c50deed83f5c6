#pragma once
// hx::JpegErrorManager: libjpeg's standard error manager with its two
// reporting operations replaced. A fatal codec error logs the codec's
// message and longjmps to jump(), so a damaged or hostile stream never ends
// the process; warnings go to the log instead of the standard error stream.
// The caller arms jump() with setjmp before each codec call that may fail
// and keeps no destructible locals between that setjmp and the codec.
// libjpeg's own header stays out of this one: the manager is opaque here.

#include <csetjmp>
#include <memory>

struct jpeg_common_struct;
struct jpeg_error_mgr;

namespace hx {

class JpegErrorManager {
public:
    JpegErrorManager();
    ~JpegErrorManager();
    JpegErrorManager(const JpegErrorManager&) = delete;
    JpegErrorManager& operator=(const JpegErrorManager&) = delete;

    // The manager to store in a codec's err field.
    jpeg_error_mgr* get();
    // Where a fatal codec error jumps to.
    std::jmp_buf& jump();

    // The manager with its jump target; the codec's handlers reach it
    // through the err pointer.
    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

// Jumps to the jump() of the JpegErrorManager that codec's err points to,
// for a caller that stops the codec itself (such as a progress monitor).
[[noreturn]] void JpegJumpBack(jpeg_common_struct* codec);

}  // namespace hx
