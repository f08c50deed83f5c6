/*
 * Closes the frames of a recording movie on demand and turns the stopped file back into lists of
 * commands per frame. Stop must finish the file before the walker extracts the index into the
 * scratch file; ParseFrames then splits that text by frame number, and until then the stored index
 * is empty. NumberNames works on the resulting lists and makes drawn names comparable between
 * recordings.
 */
#include "RecordingIndex.h"

#include <regex>
#include <stdexcept>

#include "Command.h"
#include "SwfTestSupport.h"

namespace swf_test {

using service_layer::SWF_Movie;

ManualMovie::ManualMovie(const hx_test::TempDir& dir, const std::string& name, const hx::Point& size)
    : movie(new SWF_Movie(1, 4, 1, 1024000, hx::io::Path(dir.path() + "/", false))),
      path(dir.file(name)),
      mSize(size),
      mScratch(dir.file(name + ".index")) {
    movie->SetClockRegistration(false);
}

ManualMovie::~ManualMovie() {
    if (movie->IsStarted()) movie->Stop();
}

hx::ErrorID ManualMovie::Start(bool frameZero) {
    const hx::ErrorID result = movie->Start(hx::io::Path(path, true), mSize);
    if (result == hx::NoError && frameZero) Frame();
    return result;
}

void ManualMovie::Frame() {
    hx::threading::Lock guard(movie->GetLock());
    movie->NextFrame(false, false);
}

void ManualMovie::KeyFrame() {
    hx::threading::Lock guard(movie->GetLock());
    // The frame count is the number of the frame about to be closed, so the selection counts as
    // made in this very frame.
    movie->mDesktopSelectionFrame = movie->mFrameCount;
    movie->NextFrame(false, false);
}

FrameCommands ManualMovie::Stop() {
    if (movie->Stop() != hx::NoError) throw std::runtime_error("the movie did not stop cleanly");
    mIndex = ReadIndex(path, mScratch);
    return ParseFrames(mIndex);
}

std::string ReadIndex(const std::string& moviePath, const std::string& scratch) {
    Walk(moviePath, "--extract rec_player_RawBytes0 " + hx_test::ShellQuote(scratch));
    return hx_test::ReadFile(scratch);
}

FrameCommands ParseFrames(const std::string& index) {
    FrameCommands frames;
    // The dot does not match a line break, so an element must sit on one line. An element without
    // commands still yields an empty entry; a frame without an element yields none.
    static const std::regex element("<Frame [^>]*Frame=\"(\\d+)\">(.*)</Frame>");
    static const std::regex command("<call [^>]*>.*?</call>");
    for (std::sregex_iterator it(index.begin(), index.end(), element), end; it != end; ++it) {
        const std::string body = (*it)[2].str();
        std::vector<std::string>& commands = frames[std::stoi((*it)[1].str())];
        for (std::sregex_iterator c(body.begin(), body.end(), command); c != end; ++c) commands.push_back(c->str());
    }
    return frames;
}

std::vector<std::string> NumberNames(const std::vector<std::string>& commands, std::map<std::string, int>& names) {
    static const std::regex drawn("_[A-Za-z0-9+/]{16}");
    std::vector<std::string> out;
    for (const std::string& text : commands) {
        std::string numbered;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), drawn), end; it != end; ++it) {
            numbered.append(last, text.cbegin() + it->position());
            // The size is read before the insertion, so the first new name gets 1 and the next 2.
            // A known name keeps its number, also across calls that share the map.
            const auto inserted = names.emplace(it->str(), static_cast<int>(names.size()) + 1);
            numbered += "_" + std::to_string(inserted.first->second);
            last = text.cbegin() + it->position() + it->length();
        }
        numbered.append(last, text.cend());
        out.push_back(numbered);
    }
    return out;
}

}  // namespace swf_test
