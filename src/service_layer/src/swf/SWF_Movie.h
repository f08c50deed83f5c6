#pragma once
// service_layer::SWF_Movie: records one session into one SWF file. A clock
// on the timer thread closes one frame per interval (plus catch-up frames
// when the timer falls behind) and emits frame signals; the recording
// writers add their commands and bitmaps inside them. The movie keeps the
// frame index and rolls the content sub-movies over; Stop assembles the file:
//
//   "CWS" 9 FileLength | RECT | rate | count 1 | FileAttributes 0x1B
//   | SetBackgroundColor 0x91A7B2 | Metadata (text, 0)
//   | DefineBinaryData 1: content sub-movies (streamed during the recording)
//   | DefineBinaryData: player movie, metadata, loading animation (Stop)
//   | DefineBinaryData 2: frame index (Stop) | DoABC setup script
//   | SymbolClass (0 rec_player, RawBytes1, 2, 3, 4, 0) | ShowFrame | End
//
// Frame index (byte array 0), one line each:
//   <?xml version="1.0" encoding="UTF-8"?> | <!-- generator --> | <Recording>
//   <Frame  Offset=".." IsEndPause="true" IsBeginPause="true" IsLastFrame="true"
//          IsKeyFrame="true" CurrentTime="2026-12-14T18:01:03" Frame="n">commands</Frame>
//   <Header NumberFrames=".." FramesPerSecond=".." RecordingStartTime=".."
//           RecordingStopTime=".."> | <KeyFrames Frame="k"/>... | </Header> | </Recording>
// (attributes only when they apply; Frame always).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClassVersion.h"
#include "ErrorID.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "delegate/Signal.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/Path.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace swf {
class SwfActionEncoder;
class SwfBinaryData;
class SwfFileOutStream;
class SwfMovieClip;
}  // namespace swf

namespace service_layer {

class SWF_Movie : public hx::smart_ptr::Obj {
public:
    enum MovieEventType : int {
        VERY_FIRST_FRAME = 0,  // closing frame 0
        END_FRAME = 1,         // closing an ordinary frame
        END_KEY_FRAME = 2,     // closing a key frame: listeners write their full state
        VERY_LAST_FRAME = 3    // closing the last frame in Stop
    };
    typedef hx::delegate::signal2<SWF_Movie*, MovieEventType> FrameSignal;
    typedef std::vector<std::pair<hx::Rect, std::string>> ShapeList;

    static const char* const kPlayerFileName;    // "velmora_session_player_8_01.swf"
    static const char* const kSpinnerFileName;   // "loader_spinner.swf"
    static constexpr std::uint32_t kKeyFrameBytes = 2048000;

    static sl::ClassVersion g_version;
    static std::string GetVersion();
    static std::string GetCompatibleVersion();

    // rate: requested frames per second (1 to 62; others are refused by
    // Start); level: zlib level of the movie, -1 for none.
    SWF_Movie(std::int32_t rate, std::int32_t level, std::int32_t keyFrameSeconds, std::uint32_t subMovieLimit,
              const hx::io::Path& playerFolder);
    // A started movie is stopped first: the file is complete and the clock gone.
    ~SWF_Movie() override;

    // Creates the file and the first part of the movie and starts the clock.
    hx::ErrorID Start(const hx::io::Path& file, const hx::Point& size);
    // Closes the current frame (called by the clock and by Stop).
    void NextFrame(bool last, bool catchUp);
    static void LayerTimerCallback(void* movie, const unsigned long long& now);
    void AddXMLCommandToFrame(const std::string& command);
    std::int32_t AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& tiles,
                                  bmp_processing::LAYER layer, const hx::BitArray& mask, ShapeList& list);
    std::int32_t AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& tiles,
                                  bmp_processing::LAYER layer, const hx::BitArray& mask, ShapeList& list);
    void Pause(bool pause);
    hx::ErrorID Stop();
    std::uint32_t GetFullSubMovieSize() const;

    hx::threading::Lockable& GetLock() { return mLock; }
    std::int32_t GetTimerInterval() const { return mTimerInterval; }
    std::int32_t GetFrameRate() const { return mFrameRate; }
    bool IsStarted() const { return mStarted; }
    // A second player location for the metadata: an https folder set by the
    // deployer; anything else is refused with hx_WrongParameter.
    hx::ErrorID SetPlayerWebFolder(const std::string& url);
    const std::string& GetMetadata() const { return mMetadata; }

    // Test seams, never used by the recorder: no clock registration at
    // Start (frames are closed by calling NextFrame), and the microsecond
    // time source of the clock.
    void SetClockRegistration(bool on) { mRegisterClock = on; }
    void SetTimeSource(std::function<std::uint64_t()> now) { mNow = std::move(now); }

    FrameSignal mEndFrameSignal;
    FrameSignal mFirstFrameSignal;
    FrameSignal mLastFrameSignal;
    std::int32_t mDesktopSelectionFrame;
    bool mPaused;
    std::int32_t mFrameCount;

private:
    void BeginSubMovie();
    // rolledOffset: a sub-movie rolled over in this frame before its offset
    // was announced (-1 for none).
    void WriteFrameElement(bool last, std::int64_t rolledOffset);
    std::string BuildMetadata() const;
    void Embed(std::FILE* file, const char* className);

    hx::threading::Lockable mLock;
    std::unique_ptr<swf::SwfFileOutStream> mFile;
    std::unique_ptr<swf::SwfMovieClip> mMainMovie;
    std::unique_ptr<swf::SwfMovieClip> mSubMovie;
    std::string mPlayerPath;
    std::string mSpinnerPath;  // the loading animation beside the player
    std::string mPlayerWebFolder;
    std::int32_t mCompressionLevel;
    std::int32_t mNextKeyFrame;
    std::int32_t mTimeBaseFrame;
    std::uint64_t mTimeBase;
    std::int32_t mKeyFrameInterval;
    std::uint32_t mSizeAtLastKeyFrame;
    std::uint32_t mSubMovieLimit;
    std::string mFilePath;
    hx::io::Path mFolder;
    std::unique_ptr<swf::SwfActionEncoder> mActions;
    std::unique_ptr<swf::SwfBinaryData> mIndex;
    std::unique_ptr<swf::SwfBinaryData> mContent;
    bool mEndPause;
    bool mBeginPause;
    bool mKeyFrame;
    std::string mMetadata;
    hx::mem::MemoryAtomList mFrameCommands;
    std::vector<std::int32_t> mKeyFrames;
    std::int32_t mRequestedRate;
    std::int32_t mFrameRate;
    std::int32_t mStartTime;
    bool mStarted;
    bool mOffsetPending;
    unsigned int mTimer;
    std::int32_t mShapes;
    std::uint32_t mSubMovieOffset;
    std::uint32_t mAnnouncedOffset;
    std::int32_t mCatchUpFrames;
    std::int32_t mTimerInterval;
    hx::Point mFrameSize;
    std::int32_t mVersion;
    bool mRegisterClock;
    std::function<std::uint64_t()> mNow;
};

}  // namespace service_layer
