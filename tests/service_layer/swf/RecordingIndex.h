#pragma once
// Helpers of the recording tests: a recording movie whose frames the test
// closes itself, and its frame index read back from the stopped file with
// the independent SWF walker.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "graphic/Rect.h"
#include "smart_ptr.h"
#include "swf/SWF_Movie.h"

namespace swf_test {

// Frame number -> the commands of that frame's element, in order.
typedef std::map<int, std::vector<std::string>> FrameCommands;

// A movie started without a clock (rate 1, a key frame due at every frame
// but made only when asked for or when the first one is due). Frame()
// closes one frame under the movie's lock; the first closed frame is frame
// 0, which emits no end-frame event, and the next one is a key frame.
class ManualMovie {
public:
    explicit ManualMovie(const hx_test::TempDir& dir, const std::string& name = "recording.swf",
                         const hx::Point& size = hx::Point(1024, 768));
    ~ManualMovie();

    // Starts the movie; with frameZero, closes frame 0 as well.
    hx::ErrorID Start(bool frameZero = true);
    void Frame();
    // Closes a key frame (the movie makes one when a desktop selection is pending).
    void KeyFrame();
    // Stops the movie and reads its frame index.
    FrameCommands Stop();
    // The index text of the stopped movie.
    const std::string& Index() const { return mIndex; }

    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie;
    std::string path;

private:
    hx::Point mSize;
    std::string mScratch;
    std::string mIndex;
};

// The frame index of a stopped movie, extracted by the walker into scratch.
std::string ReadIndex(const std::string& moviePath, const std::string& scratch);
// The commands of every frame element of an index.
FrameCommands ParseFrames(const std::string& index);
// Each drawn recording name (an underscore and 16 Base64 characters)
// replaced by "_1", "_2", ... in order of first appearance, so that two
// recordings of the same changes in two processes' names compare equal.
std::vector<std::string> NumberNames(const std::vector<std::string>& commands, std::map<std::string, int>& names);

}  // namespace swf_test
