/*
 * Records a session as a SWF movie: bitmaps go into a chain of sub-movies inside one content
 * section, and an XML index tells for each noted frame its commands and the offset of the
 * sub-movie it needs. Start opens the file, content and index; the timer then drives NextFrame,
 * which signals the listeners, closes a full sub-movie and writes the index element. Stop writes
 * the last frame, embeds the player with its data and closes the sections before the movie that
 * holds them. mLock guards the state that the timer and the callers share.
 */
#include "swf/SWF_Movie.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "FullLog.h"
#include "LogReports.h"
#include "ManagerState.h"
#include "swf/SwfBitmap.h"
#include "swf/SwfFileOutStream.h"
#include "swf/SwfMovieClip.h"
#include "swf/SwfRecords.h"
#include "swf/SwfTags.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"
#include "xml/XmlOut.h"

namespace service_layer {

using hx::ErrorID;

const char* const SWF_Movie::kPlayerFileName = "velmora_session_player_8_01.swf";
const char* const SWF_Movie::kSpinnerFileName = "loader_spinner.swf";

sl::ClassVersion SWF_Movie::g_version(sl::ClassVersion::TYPE_BASE, "SWF_Movie", "$Revision: 1.89 $",
                                      "Revision: 1.44 ");

namespace {

constexpr std::uint32_t kBackground = 0x91A7B2;
constexpr std::int32_t kSwfVersion = 9;
// Base of the class names under which Stop links the embedded data: 0 is the frame index, 1 the
// sub-movies, 2 the player, 3 the metadata and 4 the loading animation.
const char* const kRawBytes = "rec_player_RawBytes";

std::string LocalTime(std::int32_t seconds) {
    hx::xml::XMLBuffer buffer;
    hx::xml::DateAndTime(seconds) << buffer;
    return buffer.Text();
}

// The value is written unescaped, so it must not hold quotes or markup; the callers here pass
// numbers, times and "true".
void Attribute(std::string& text, const char* name, const std::string& value) {
    text += ' ';
    text += name;
    text += "=\"";
    text += value;
    text += '"';
}

std::int32_t WallSeconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

}  // namespace

std::string SWF_Movie::GetVersion() { return g_version.GetVersion(); }
std::string SWF_Movie::GetCompatibleVersion() { return g_version.GetCompatibleVersion(); }

SWF_Movie::SWF_Movie(std::int32_t rate, std::int32_t level, std::int32_t keyFrameSeconds, std::uint32_t subMovieLimit,
                     const hx::io::Path& playerFolder)
    : mDesktopSelectionFrame(-1), mPaused(true), mFrameCount(0),
      mPlayerPath(playerFolder.GetPath() + kPlayerFileName),
      mSpinnerPath(playerFolder.GetPath() + kSpinnerFileName), mCompressionLevel(level), mNextKeyFrame(0),
      mTimeBaseFrame(0), mTimeBase(0), mKeyFrameInterval(rate * keyFrameSeconds), mSizeAtLastKeyFrame(0),
      mSubMovieLimit(subMovieLimit), mEndPause(false), mBeginPause(false), mKeyFrame(false), mRequestedRate(rate),
      mFrameRate(0), mStartTime(0), mStarted(false), mOffsetPending(false), mTimer(hx::LayerTimer::INVALID_HANDLE),
      mShapes(0), mSubMovieOffset(0), mAnnouncedOffset(0), mCatchUpFrames(0), mTimerInterval(0), mVersion(kSwfVersion),
      mRegisterClock(true), mNow([] { return static_cast<std::uint64_t>(hx::time::time_qs()); }) {
    const std::uint64_t tick = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs();
    // Rates outside 1..62 give an interval of 0 ticks; they are kept here and
    // refused by Start, never divided by.
    if (rate >= 1 && rate <= 62 && tick > 0) {
        // Both divisions round down, so the rate written to the movie can differ from the
        // requested one. With a tick of 16000 microseconds and a rate of 25, the interval is
        // 1000000 / 400000 = 2 ticks, and the real rate 1000000 / 32000 = 31.
        mTimerInterval = static_cast<std::int32_t>(1000000u / (static_cast<std::uint64_t>(rate) * tick));
        if (mTimerInterval > 0)
            mFrameRate = static_cast<std::int32_t>(1000000u / (static_cast<std::uint64_t>(mTimerInterval) * tick));
    }
}

SWF_Movie::~SWF_Movie() {
    // Stopping comes before the disconnects, so that the listeners still get the signal for the
    // last frame.
    if (mStarted) Stop();
    mEndFrameSignal.disconnect_all();
    mFirstFrameSignal.disconnect_all();
    mLastFrameSignal.disconnect_all();
}

// The address is later put into the metadata as it is, which is why blanks, quotes and markup
// characters are refused. A new folder takes effect with the next Start, where the metadata is
// built.
hx::ErrorID SWF_Movie::SetPlayerWebFolder(const std::string& url) {
    if (url.compare(0, 8, "https://") != 0 || url.find_first_of("<>&\"' \t\r\n") != std::string::npos) {
        HX_LOG(hx::LogError) << "the player location of recordings must be an https folder" << std::endl;
        return hx::hx_WrongParameter;
    }
    hx::threading::Lock guard(mLock);
    // The prefix check has already ruled out an empty string, so back() has a character to read.
    mPlayerWebFolder = url.back() == '/' ? url : url + "/";
    return hx::NoError;
}

// The location relative to the recording comes first, the web folder second and only when one was
// set. Start stores the text in a tag, and Stop embeds the same text again as binary data.
std::string SWF_Movie::BuildMetadata() const {
    std::string text = std::string("<!-- velmora session recording, source revision ") + hx::SOURCE_REVISION_NUMBER +
                       " -->";
    text += "<metadata>\t<playerlocations>\t\t<location>../Utilities/";
    text += kPlayerFileName;
    text += "</location>";
    if (!mPlayerWebFolder.empty()) {
        text += "\t\t<location>" + mPlayerWebFolder + kPlayerFileName + "</location>";
    }
    text += "\t</playerlocations>\t<audiodatapath></audiodatapath></metadata>";
    return text;
}

// A failed Start leaves mStarted false, so it can be tried again. The order inside matters: the
// main movie needs the open file, the content and the index need the main movie, and the first
// sub-movie needs the content.
hx::ErrorID SWF_Movie::Start(const hx::io::Path& file, const hx::Point& size) {
    hx::threading::Lock guard(mLock);
    if (mStarted) return hx::sl_WrongState;
    if (mTimerInterval <= 0 || mFrameRate <= 0) {
        HX_LOG(hx::LogError) << "swf recording: frame rate " << mRequestedRate << " is not within 1 to 62" << std::endl;
        return hx::hx_WrongParameter;
    }
    hx::io::Path path(file);
    mFilePath = path.GetCanonicalPath();
    mFolder = path;
    mFolder.PopBack();
    std::unique_ptr<swf::SwfFileOutStream> stream(new swf::SwfFileOutStream);
    if (stream->Create(mFilePath, -1) != hx::NoError || !stream->IsOpen()) {
        HX_LOG(hx::LogError) << "could not swf recording create file due to: " << hx::lastError << std::endl;
        return hx::hx_CouldNotCreateFile;
    }
    mFile = std::move(stream);
    mVersion = kSwfVersion;
    mFrameSize = size;
    mMainMovie.reset(new swf::SwfMovieClip);
    mMainMovie->Create(*mFile, mVersion, mFrameRate, mCompressionLevel, true, true, false, true, true, size,
                       kBackground, true);
    mMetadata = BuildMetadata();
    hx::mem::MemoryAtomList& staging = mMainMovie->StagingList();
    // The length counts the zero byte that ends the string, hence the + 1.
    swf::AppendRecordHeader(staging, swf::kTagMetadata, static_cast<std::uint32_t>(mMetadata.size() + 1));
    swf::AppendString(staging, mMetadata);
    mMainMovie->AppendContent(staging);

    mStarted = true;
    mPaused = false;
    // The first sub-movie's offset, 0, is still to be announced by the frame that gets the first
    // shape.
    mOffsetPending = true;
    mFrameCount = mCatchUpFrames = mShapes = mNextKeyFrame = mTimeBaseFrame = 0;
    mSubMovieOffset = mAnnouncedOffset = mSizeAtLastKeyFrame = 0;
    mKeyFrame = mBeginPause = mEndPause = false;
    mDesktopSelectionFrame = -1;
    mKeyFrames.clear();
    mFrameCommands.clear();
    mStartTime = WallSeconds();
    // Frames are paced by mNow alone; the wall clock only supplies the times written into the
    // index.
    mTimeBase = mNow();

    mActions.reset(new swf::SwfActionEncoder);
    mContent.reset(new swf::SwfBinaryData);
    mContent->Create(*mMainMovie, -1, true);
    BeginSubMovie();
    mIndex.reset(new swf::SwfBinaryData);
    mIndex->Create(*mMainMovie, -1, false);
    const std::string prolog =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- velmora session recording, frame index -->\n<Recording>\n";
    mIndex->AppendContent(prolog.data(), static_cast<std::int32_t>(prolog.size()));

    // The callback takes no lock itself; mLock is handed to the timer here. Without a registered
    // clock no timer runs, and the callback has to be called directly to produce frames.
    if (mRegisterClock)
        mTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(
            hx::LayerTimer::QUEUE_MIDDLE, 16, &SWF_Movie::LayerTimerCallback, this, mTimerInterval, &mLock,
            "service_layer::SWF_Movie::Start (Line 275)");
    return hx::NoError;
}

// Replaces mSubMovie, so a previous one has to be closed first. The sub-movie writes into
// mContent, which must be open.
void SWF_Movie::BeginSubMovie() {
    mSubMovie.reset(new swf::SwfMovieClip);
    mSubMovie->Create(*mContent, mVersion, mFrameRate, -1, false, true, false, true, true, mFrameSize, kBackground,
                      false);
}

// Makes up for late or missed ticks. At 10 frames per second, half a second after the time base, 5
// frames are due; if frames 0 and 1 are written, 3 are to be caught up, and together with the
// regular one this call writes frames 2 to 5. A clock reading before the time base counts as no
// time elapsed.
void SWF_Movie::LayerTimerCallback(void* argument, const unsigned long long&) {
    SWF_Movie* movie = static_cast<SWF_Movie*>(argument);
    const std::uint64_t now = movie->mNow();
    const std::uint64_t elapsed = now > movie->mTimeBase ? now - movie->mTimeBase : 0;
    const std::int64_t due = static_cast<std::int64_t>(elapsed * static_cast<std::uint64_t>(movie->mFrameRate) / 1000000u);
    const std::int64_t written = movie->mFrameCount - movie->mTimeBaseFrame;
    movie->mCatchUpFrames = static_cast<std::int32_t>(std::max<std::int64_t>(0, due - written));
    movie->NextFrame(false, false);
}

// Bytes of content so far, the open sub-movie included and the section's own header left out; 0
// before the first Start. NextFrame compares two of these values to see how much was added since
// the last key frame.
std::uint32_t SWF_Movie::GetFullSubMovieSize() const {
    if (!mContent || !mSubMovie) return 0;
    return mContent->GetAppendedBytes() + mSubMovie->GetAppendedBytes() - swf::SwfBinaryData::kHeaderBytes;
}

// Writes one frame, then the frames still to be caught up. A catch-up frame sends no signal and
// cannot become a key frame; it only advances the count and writes an element if something is
// waiting for one.
void SWF_Movie::NextFrame(bool last, bool catchUp) {
    if (mPaused || !mStarted) return;
    if (!catchUp) {
        if (mFrameCount == 0) {
            mFirstFrameSignal(this, VERY_FIRST_FRAME);
        } else if (last) {
            mLastFrameSignal(this, VERY_LAST_FRAME);
            // One more frame is counted after the last one: if the last element says Frame 100,
            // the header's NumberFrames is 102.
            mCatchUpFrames = 1;
        } else {
            const bool due = mFrameCount >= mNextKeyFrame;
            // The interval alone does not make a key frame: the content must also have grown
            // enough, unless it is the first key frame or a desktop selection is pending. While
            // neither holds, mNextKeyFrame stays put and the test is repeated on the following
            // frames.
            const bool key = due && (GetFullSubMovieSize() - mSizeAtLastKeyFrame > kKeyFrameBytes ||
                                     mKeyFrames.empty() || mDesktopSelectionFrame != -1);
            if (key) {
                mKeyFrame = true;
                mEndFrameSignal(this, END_KEY_FRAME);
                mDesktopSelectionFrame = -1;
                mNextKeyFrame = mFrameCount + mKeyFrameInterval;
                // Measured after the signal, so that what the listeners add for this key frame
                // does not count towards the next.
                mSizeAtLastKeyFrame = GetFullSubMovieSize();
            } else {
                mEndFrameSignal(this, END_FRAME);
            }
        }
    }
    // A sub-movie rolled over before its offset reached the index is
    // announced by this frame's element, where its shapes were placed.
    std::int64_t unannounced = -1;
    // Without shapes a sub-movie is never closed here, so no empty one is left in the chain.
    if (mShapes > 0 && (mSubMovie->GetAppendedBytes() >= mSubMovieLimit || last)) {
        if (mOffsetPending) unannounced = mSubMovieOffset;
        mSubMovie->AppendContent("\x40\x00", 2);
        mSubMovie->Close();
        // Read after Close, when the finished sub-movie is in the content completely: this is
        // where the next one begins.
        mSubMovieOffset = mContent->GetAppendedBytes() - swf::SwfBinaryData::kHeaderBytes;
        BeginSubMovie();
        mShapes = 0;
        mOffsetPending = true;
    }
    WriteFrameElement(last, unannounced);
    ++mFrameCount;
    if (mCatchUpFrames > 0) {
        const std::int32_t n = mCatchUpFrames;
        // Cleared before the loop, since each nested call tests the counter too and would
        // otherwise start a loop of its own.
        mCatchUpFrames = 0;
        for (std::int32_t i = 0; i < n; ++i) NextFrame(false, true);
    }
    mContent->Flush(false);
}

// Writes the index element of the current frame, or nothing when there is nothing to tell; the
// frame is counted by NextFrame either way, so Frame numbers in the index may have gaps.
void SWF_Movie::WriteFrameElement(bool last, std::int64_t rolledOffset) {
    const bool newContent = mShapes > 0 && mOffsetPending;
    // A frame that begins or ends a pause keeps its element even without a
    // command, so that the pause is not lost from the index.
    if (mFrameCommands.empty() && !last && !mKeyFrame && !newContent && rolledOffset < 0 && !mBeginPause &&
        !mEndPause)
        return;
    // Taken now because the flags are cleared below, before CurrentTime is written.
    const bool timed = mEndPause || mBeginPause || mKeyFrame || last;
    std::string element = "<Frame ";
    // Three cases, in this order. A rolled-over sub-movie is announced late, and mOffsetPending
    // stays set for its successor. New content, or the last frame, announces the current
    // sub-movie. A key frame with nothing new repeats the last offset: if 5000 was announced at
    // frame 40, a key frame at 90 says 5000 again.
    if (rolledOffset >= 0) {
        mAnnouncedOffset = static_cast<std::uint32_t>(rolledOffset);
        Attribute(element, "Offset", std::to_string(rolledOffset));
    } else if (newContent || last) {
        mAnnouncedOffset = mSubMovieOffset;
        mOffsetPending = false;
        Attribute(element, "Offset", std::to_string(mSubMovieOffset));
    } else if (mKeyFrame) {
        Attribute(element, "Offset", std::to_string(mAnnouncedOffset));
    }
    if (mEndPause) Attribute(element, "IsEndPause", "true");
    if (mBeginPause) Attribute(element, "IsBeginPause", "true");
    mEndPause = mBeginPause = false;
    if (last) Attribute(element, "IsLastFrame", "true");
    if (mKeyFrame) {
        Attribute(element, "IsKeyFrame", "true");
        // The count is raised only after this method, so the number listed in the header equals
        // the element's Frame attribute.
        mKeyFrames.push_back(mFrameCount);
        mKeyFrame = false;
    }
    if (timed) Attribute(element, "CurrentTime", LocalTime(WallSeconds()));
    Attribute(element, "Frame", std::to_string(mFrameCount));
    element += '>';
    mIndex->AppendContent(element.data(), static_cast<std::int32_t>(element.size()));
    mIndex->AppendContent(mFrameCommands);
    mIndex->AppendContent("</Frame>\n", 9);
}

// The text is kept until the next index element and copied into it unescaped, so it must be
// complete, well-formed XML. Start clears the list, so commands added before it are lost.
void SWF_Movie::AddXMLCommandToFrame(const std::string& command) {
    hx::threading::Lock guard(mLock);
    mFrameCommands.push_back(command.data(), static_cast<std::uint32_t>(command.size()));
}

// Defines the tiles as a bitmap, wraps it in a shape and places the shape under a name, which goes
// into list with its rectangle. Returns the length of list, earlier entries included, or 0 when
// nothing was placed. It takes no lock although NextFrame replaces mSubMovie, so it has to run
// with mLock held.
std::int32_t SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& tiles,
                                         bmp_processing::LAYER layer, const hx::BitArray& mask, ShapeList& list) {
    if (!mStarted || !mSubMovie || !bitmap.HasGrid(layer)) return 0;
    const std::uint16_t bitmapId = swf::Bitmap::SerializeBitmap(*mSubMovie, tiles, bitmap, layer, mask);
    if (bitmapId == 0) return 0;
    // The rectangle counts tiles, the shape is sized in SWF units at 320 per tile: 3 by 2 tiles
    // give 960 by 640.
    const std::int32_t w = tiles.IsEmpty() ? 0 : (tiles.right - tiles.left) * 320;
    const std::int32_t h = tiles.IsEmpty() ? 0 : (tiles.bottom - tiles.top) * 320;
    const std::uint16_t shapeId = mSubMovie->NextCharacterId();
    if (shapeId == 0) return 0;
    // Definitions must precede their use in the movie: the bitmap, then the shape that refers to
    // it, then the placement.
    swf::MakeBitmapShape(shapeId, bitmapId, w, h).Serialize(mSubMovie->StagingList());
    mSubMovie->AppendContent(mSubMovie->StagingList());
    char name[16];
    // The name is the shape's id in hexadecimal, so id 31 is placed as s1f; four digits are the
    // most a 16-bit id needs.
    std::snprintf(name, sizeof name, "s%x", shapeId);
    swf::SwfPlaceObject3::SwfPlaceObject3Data place;
    place.hasName = place.hasCharacter = true;
    place.depth = mSubMovie->NextDepth();
    place.characterId = shapeId;
    place.name = name;
    mSubMovie->AppendContent(place.Serialize(mSubMovie->StagingList()));
    // From here on the sub-movie may be rolled over, and its offset is due in the index.
    ++mShapes;
    list.push_back(std::make_pair(tiles, std::string(name)));
    return static_cast<std::int32_t>(list.size());
}

// Places each rectangle of the region as a shape of its own. The result is that of the last
// rectangle, so list is the place to see all that was added.
std::int32_t SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& tiles,
                                         bmp_processing::LAYER layer, const hx::BitArray& mask, ShapeList& list) {
    hx::Rectlist rects;
    if (!tiles.GetRegionData(rects, true, true, 0)) return 0;
    std::int32_t result = 0;
    for (const hx::Rect& rect : rects) result = AddBitmapToFrame(bitmap, rect, layer, mask, list);
    return result;
}

// Stop calls this with mLock already held, so the lock has to be re-entrant.
void SWF_Movie::Pause(bool pause) {
    hx::threading::Lock guard(mLock);
    if (pause) {
        if (mEndPause)
            mEndPause = false;
        else
            mBeginPause = true;
    } else {
        if (mBeginPause)
            mBeginPause = false;
        else
            mEndPause = true;
    }
    // Restarting the time base keeps paused time from being caught up. After a minute's pause at
    // frame 50, both due and written frames count from 0 again; with the old base, 600 frames
    // would follow at a rate of 10.
    mTimeBase = mNow();
    mTimeBaseFrame = mFrameCount;
    mPaused = pause;
}

// Copies the file in chunks into a binary section of the main movie and links it to className. It
// takes over the file handle and closes it; the file must be open and the main movie not yet
// closed.
void SWF_Movie::Embed(std::FILE* file, const char* className) {
    swf::SwfBinaryData section;
    section.Create(*mMainMovie, -1, false);
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        section.AppendContent(buffer, static_cast<std::int32_t>(n));
    std::fclose(file);
    section.Close();
    mActions->LinkByteArray(className, section.GetCharacterId());
}

// Whether the file closes without error decides the result; a missing player or loading animation
// is only logged, and the recording is still completed.
hx::ErrorID SWF_Movie::Stop() {
    hx::threading::Lock guard(mLock);
    if (!mStarted) return hx::sl_WrongState;
    // The timer goes first, so that no regular frame follows the last one.
    if (mTimer != hx::LayerTimer::INVALID_HANDLE) hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimer, &mLock);
    // NextFrame returns at once while paused, so the pause has to be lifted or the last frame
    // would not be written.
    Pause(false);
    NextFrame(true, false);
    mSubMovie->Close();
    mActions->LinkByteArray(std::string(kRawBytes) + "1", mContent->GetCharacterId());
    mContent->Close();

    std::FILE* player = std::fopen(mPlayerPath.c_str(), "rb");
    // Second try: the bare file name, looked up in the working directory.
    if (!player) player = std::fopen(kPlayerFileName, "rb");
    if (player) {
        Embed(player, "rec_player_RawBytes2");
    } else {
        HX_LOG(hx::LogError) << "could not open \"" << mPlayerPath << "\" or \""
                             << hx::io::Path::GetCurrentDirectory().GetPath() << kPlayerFileName
                             << "\" for embedding into session recording." << std::endl;
    }
    {
        swf::SwfBinaryData metadata;
        metadata.Create(*mMainMovie, -1, false);
        metadata.AppendContent(mMetadata.data(), static_cast<std::int32_t>(mMetadata.size()));
        metadata.Close();
        mActions->LinkByteArray("rec_player_RawBytes3", metadata.GetCharacterId());
    }
    // The loading animation lies beside the player, or else in the working
    // directory.
    std::FILE* spinner = std::fopen(mSpinnerPath.c_str(), "rb");
    if (!spinner) spinner = std::fopen(kSpinnerFileName, "rb");
    if (spinner) {
        Embed(spinner, "rec_player_RawBytes4");
    } else {
        HX_LOG(hx::LogError) << "could not \"open " << kSpinnerFileName << "\" for embedding into recordings"
                             << std::endl;
    }
    // The header stands at the end of the index because the frame count, the key frames and the
    // stop time are known only now. It also closes the Recording element that Start opened.
    std::string header = "<Header";
    Attribute(header, "NumberFrames", std::to_string(mFrameCount));
    Attribute(header, "FramesPerSecond", std::to_string(mFrameRate));
    Attribute(header, "RecordingStartTime", LocalTime(mStartTime));
    Attribute(header, "RecordingStopTime", LocalTime(WallSeconds()));
    header += ">\n";
    for (std::int32_t key : mKeyFrames) header += "<KeyFrames Frame=\"" + std::to_string(key) + "\"/>\n";
    header += "</Header>\n</Recording>\n";
    mIndex->AppendContent(header.data(), static_cast<std::int32_t>(header.size()));
    mIndex->Close();
    mActions->LinkByteArray("rec_player_RawBytes0", mIndex->GetCharacterId());
    swf::SwfActionEncoder::EncodeSetupCommand(*mMainMovie);
    // Writes the links collected so far, so every LinkByteArray call has to come before it.
    mActions->EncodeSymbolLinks(*mMainMovie);
    mMainMovie->AppendContent("\x40\x00", 2);
    mMainMovie->Close();
    const hx::ErrorID result = mFile->Close();
    // From here Start may be called again; it resets the counters and lists itself.
    mStarted = false;
    mPaused = true;
    return result;
}

}  // namespace service_layer
