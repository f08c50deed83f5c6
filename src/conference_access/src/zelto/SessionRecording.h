#pragma once
// zelto::SessionRecording: the facade's recording of a session into an SWF
// movie with its player page, made by the session recorder of the
// desktop-transfer provider (which records what its window manager
// composes: the partner's desktop while seeing, the own while showing).
//
//   Create(folder)   names the recording after the folder's last name and
//                    creates the folder; the movie will be folder/name.swf,
//                    the page folder/name.html, the player looked for in
//                    "Utilities" beside the folder
//   Start            begins the movie (the first time, after placing the
//                    program's player movie and loading animation in
//                    "Utilities") or resumes it
//   Stop             pauses it at the end of the frame being filled
//   Close            completes the movie and forgets the recording
//
// One recording at a time. Its operations are serialised by the lock given
// to it, the one under which the facade also starts and stops transfers
// (the provider attaches its pointer source to the recorder then). It is
// never taken under the facade lock: the recorder takes the window
// manager's domain lock, which painting threads hold while they take the
// facade lock.

#include <mutex>
#include <string>

#include "io/Path.h"

namespace al {
class ServiceProviderForDesktopTransfer;
}

namespace zelto {

class SessionRecording {
public:
    static constexpr int kFrameRate = 10;
    static constexpr int kKeyFrameSeconds = 10;

    explicit SessionRecording(std::mutex& recorderLock) : mLock(recorderLock) {}

    // Prepares a recording into folder (an absolute path whose last name is
    // a plain file name) with provider's recorder and gives the movie's
    // path. Errors: zelto_OperationAlreadyRunning while one exists,
    // zelto_ServiceIsInactive without a provider (no desktop transfer),
    // zelto_InvalidParameter for another folder, zelto_FileAccessFailed when
    // the folder cannot be created; moviePath is left as it was.
    int Create(al::ServiceProviderForDesktopTransfer* provider, const std::string& folder, std::string& moviePath);
    // Begins or resumes (start) or pauses the movie: zelto_ServiceIsInactive
    // without a recording, zelto_FileAccessFailed when the movie could not
    // begin (the recording stays created).
    int StartStop(bool start);
    // Ends the recording, completing a movie that began:
    // zelto_ServiceIsInactive without one, zelto_FileAccessFailed when the
    // movie could not be completed.
    int Close();

private:
    std::mutex& mLock;
    al::ServiceProviderForDesktopTransfer* mProvider = nullptr;
    hx::io::Path mFolder;
    std::string mName;
    // The recorder was started (the movie began).
    bool mBegun = false;
};

}  // namespace zelto
