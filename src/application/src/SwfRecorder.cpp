/*
 * Runs one recording at a time and ties a movie to its three writers: the session log, the window
 * manager and the pointer recorder. The state goes from Idle to Armed once everything is
 * connected, to Recording when the movie starts, back and forth to Paused, and to Idle again on
 * stop. StartRecording with startPaused stays Armed until Pause(false) starts the movie. Source
 * connectors and session logging proxies may be added before or during a recording. The player
 * page is written by WritePlayerPage after the movie has started.
 */
#include "SwfRecorder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "FullLog.h"
#include "LogReports.h"
#include "SessionLoggingBase.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "swf/RecordingCommand.h"

namespace al {

using hx::smart_ptr::Ptr;
using service_layer::ShowOwnMouseSwf;
using service_layer::SWF_Movie;

// StartRecording puts this name in place of the last element of the recording's folder, so /a/rec
// gives /a/Utilities as the player folder.
const char* const SwfRecorder::kPlayerFolderName = "Utilities";

namespace {

// StartMovie passes this size for every recording; callers cannot choose another.
const hx::Point kMovieSize(1024, 768);

// Every byte that is not an ASCII letter or digit becomes an underscore.
std::string FileNameSafe(const std::string& text) {
    // The length stays the same, so a two-byte UTF-8 letter gives two underscores and "14:07"
    // becomes "14_07". The explicit ranges do not depend on the locale.
    std::string out(text);
    for (char& c : out) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return out;
}

// The effective user's login name when it has at most 9 characters, else empty.
std::string ShortLoginName() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when there is no entry for the user, with found left null, so both
    // have to be tested. The strings of entry lie in buffer, which is why the name is copied
    // before returning.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::string();
    std::string name(found->pw_name);
    // A longer name is dropped, not cut. The length is taken before the blanks are trimmed.
    if (name.size() > 9) return std::string();
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    return name;
}

}  // namespace

SwfRecorder::SwfRecorder(sl::RPC_Server* server, hx::configuration::PropertyStoreInterface&)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(server),
      mWindowManager(nullptr),
      mSourceConnector(nullptr),
      mState(Idle),
      mPageWanted(false),
      mPointerServiceId(0) {
    // The names must be set first, since the pointer recorder and the session log are built with
    // them.
    InitializeDomainNames();
    mPointerRecorder = Ptr<ShowOwnMouseSwf>(new ShowOwnMouseSwf(mPointerDomainName));
    mSessionLog = Ptr<SessionLoggingSwf>(new SessionLoggingSwf(mSessionLogDomainName));
    // AddSourceConnector and RemoveSourceConnector compare against this id. It is read once and is
    // also used for the pointer recorders that replace this one after each recording.
    mPointerServiceId = mPointerRecorder->GetChannelId();
}

SwfRecorder::~SwfRecorder() {
    // This covers Armed and Paused as well, so a movie that was started is stopped and the writers
    // are released before the members go away.
    if (mState.load() != Idle) StopRecording();
    disconnect_all();
}

// The pointer and the window share one domain name, while the session log has its own, which
// EncodeVersion uses too.
void SwfRecorder::InitializeDomainNames() {
    mPointerDomainName = "sw0";
    mSessionLogDomainName = "fr0";
    mWindowDomainName = "sw0";
}

// Does nothing without a connector. StartRecording calls it for a connector that is already there,
// AddSourceConnector for one that arrives during a recording, so either order works.
void SwfRecorder::ConnectPointer() {
    if (mSourceConnector) mSourceConnector->ConnectSink(mPointerServiceId, *mPointerRecorder);
}

// Must run before mPointerRecorder is replaced, because the connector was given a reference to
// that very object.
void SwfRecorder::DisconnectPointer() {
    if (mSourceConnector) mSourceConnector->DisconnectSink(mPointerServiceId, *mPointerRecorder);
}

hx::ErrorID SwfRecorder::StartRecording(const hx::io::Path& folder, const std::string& name, int rate,
                                        int keyFrameSeconds, service_layer::WindowManagerInterface& manager, int level,
                                        bool startPaused) {
    // The parameters are checked before the state, and nothing has been changed when one of these
    // three tests returns.
    if (rate < 1 || rate > 62) {
        HX_LOG(hx::LogError) << "a recording's frame rate must lie in 1..62, not " << rate << std::endl;
        return hx::hx_WrongParameter;
    }
    if (!IsPlainFileName(name)) {
        HX_LOG(hx::LogError) << "a recording's name must be one plain file name" << std::endl;
        return hx::hx_WrongParameter;
    }
    if (mState.load() != Idle) return hx::sl_WrongState;

    // Clears the wish left by an earlier recording. The overload with a page folder sets it again
    // after this function has succeeded.
    mPageWanted = false;
    // Only the address is kept, so the manager must live until the recording has stopped.
    mWindowManager = &manager;
    mPlayerFolder = folder;
    mPlayerFolder.PopBack();
    mPlayerFolder.AppendDir(kPlayerFolderName, false);
    mMovie = Ptr<SWF_Movie>(new SWF_Movie(rate, level, keyFrameSeconds, kSubMovieLimit, mPlayerFolder));
    mName = name;
    mFolder = folder;

    const int created = mFolder.CreatePathWithNetConnect();
    if (created != 0) {
        errno = created;
        HX_LOG(hx::LogError) << "could not create path \"" << mFolder.GetPath() << "\" due to: " << hx::lastError
                             << std::endl;
        // Nothing is connected yet at this point, so releasing the movie and forgetting the
        // manager is enough to undo the start.
        mMovie.reset();
        mWindowManager = nullptr;
        return static_cast<hx::ErrorID>(created);
    }
    ConnectPointer();
    // Connected before the movie starts, so that its first frame is not missed.
    mMovie->mEndFrameSignal.connect(this, &SwfRecorder::OnEndFrame);
    mMovie->mFirstFrameSignal.connect(this, &SwfRecorder::OnVeryFirstFrame);
    mMovie->mLastFrameSignal.connect(this, &SwfRecorder::OnVeryLastFrame);

    mMoviePath = mFolder;
    // A recording named "talk" gets talk.swf and talk.mp3 in the same folder.
    mMoviePath.AppendDir(name + ".swf", true);
    mSoundPath = mFolder;
    mSoundPath.AppendDir(name + ".mp3", true);

    // The writers join before the movie's clock runs, so that its first key
    // frame carries the state of every one of them.
    mState.store(Armed);
    mSessionLog->StartRecording(mMovie);
    mWindowManager->StartRecording(mMovie, mWindowDomainName);
    mPointerRecorder->StartRecording(mMovie);
    // When starting paused, everything stays connected in the Armed state and Pause(false) starts
    // the movie later.
    if (!startPaused) {
        const hx::ErrorID started = StartMovie();
        if (started != hx::NoError) {
            ResetToIdle();
            return started;
        }
    }
    return hx::NoError;
}

hx::ErrorID SwfRecorder::StartRecording(const hx::io::Path& folder, const std::string& name, int rate,
                                        int keyFrameSeconds, const hx::io::Path& playerPath,
                                        const hx::io::Path& pageFolder, service_layer::WindowManagerInterface& manager,
                                        int level, bool startPaused) {
    // Stored as members because a recording that starts paused needs them only later, when Pause
    // writes the page.
    mPlayerPath = playerPath;
    mPageFolder = pageFolder;
    const hx::ErrorID error = StartRecording(folder, name, rate, keyFrameSeconds, manager, level, startPaused);
    if (error != hx::NoError) return error;
    mPageWanted = true;
    if (startPaused) return hx::NoError;
    return GenerateHtmlLink(mPlayerPath, mPageFolder, mMoviePath, mSoundPath, mName);
}

// Shared by StartRecording and Pause. The state changes only on success: after a failure
// StartRecording goes back to Idle, while Pause leaves the recording Armed so that it can be tried
// again.
hx::ErrorID SwfRecorder::StartMovie() {
    const hx::ErrorID error = mMovie->Start(mMoviePath, kMovieSize);
    if (error != hx::NoError) return error;
    mState.store(Recording);
    return hx::NoError;
}

// Undoes a start whose movie could not be opened. It differs from StopRecording in not calling the
// movie's Stop. The writers and signals are detached while mMovie is still set, and the state
// becomes Idle only after the movie is released.
void SwfRecorder::ResetToIdle() {
    DisconnectPointer();
    if (mWindowManager) mWindowManager->StopRecording();
    mPointerRecorder->StopRecording();
    mSessionLog->StopRecording();
    mMovie->mEndFrameSignal.disconnect(this, &SwfRecorder::OnEndFrame);
    mMovie->mFirstFrameSignal.disconnect(this, &SwfRecorder::OnVeryFirstFrame);
    mMovie->mLastFrameSignal.disconnect(this, &SwfRecorder::OnVeryLastFrame);
    mWindowManager = nullptr;
    mMovie.reset();
    mState.store(Idle);
    InitializeDomainNames();
    mPointerRecorder = Ptr<ShowOwnMouseSwf>(new ShowOwnMouseSwf(mPointerDomainName));
}

void SwfRecorder::Pause(bool pause) {
    const State state = GetState();
    if (pause) {
        // The movie pauses at the end of the frame being filled (OnEndFrame).
        if (state == Recording) mState.store(Paused);
        return;
    }
    if (state == Armed) {
        const hx::ErrorID error = StartMovie();
        if (error != hx::NoError) {
            HX_LOG(hx::LogError) << "could not start the recording movie: " << error << std::endl;
            return;
        }
        if (mPageWanted) GenerateHtmlLink(mPlayerPath, mPageFolder, mMoviePath, mSoundPath, mName);
        return;
    }
    if (state == Paused) {
        // The lock keeps a frame end from falling between the test and the change of state. If the
        // pause is withdrawn before the current frame ends, mPaused is still false and restoring
        // the state is enough.
        hx::threading::Lock guard(mMovie->GetLock());
        if (mMovie->mPaused) mMovie->Pause(false);
        mState.store(Recording);
    }
}

void SwfRecorder::OnEndFrame(SWF_Movie* movie, SWF_Movie::MovieEventType) {
    // The pause takes effect here so that the frame being filled is completed first. The second
    // test avoids pausing a movie that is already paused.
    if (mState.load() == Paused && !movie->mPaused) movie->Pause(true);
}

hx::ErrorID SwfRecorder::StopRecording() {
    const State state = GetState();
    if (state == Idle) return hx::sl_WrongState;
    // The pointer source and the writers are detached before the movie is stopped, and the movie
    // is released last.
    DisconnectPointer();
    mWindowManager->StopRecording();
    mPointerRecorder->StopRecording();
    mSessionLog->StopRecording();
    mMovie->mEndFrameSignal.disconnect(this, &SwfRecorder::OnEndFrame);
    mMovie->mFirstFrameSignal.disconnect(this, &SwfRecorder::OnVeryFirstFrame);
    mMovie->mLastFrameSignal.disconnect(this, &SwfRecorder::OnVeryLastFrame);
    hx::ErrorID error = hx::NoError;
    // An Armed recording never began: its movie has no file to complete.
    if (state == Recording || state == Paused) error = mMovie->Stop();
    mWindowManager = nullptr;
    mPointerRecorder.reset();
    mMovie.reset();
    // The recorder returns to Idle even when the movie's Stop failed; the caller learns of it from
    // the result.
    mState.store(Idle);
    InitializeDomainNames();
    // A fresh pointer recorder is ready for the next recording. mSourceConnector is kept, so the
    // next start connects it again.
    mPointerRecorder = Ptr<ShowOwnMouseSwf>(new ShowOwnMouseSwf(mPointerDomainName));
    return error;
}

hx::ErrorID SwfRecorder::AddSourceConnector(sl::SourceConnector* connector, std::uint16_t serviceId) {
    // One connector is accepted at a time, and only for the pointer's service id. Its address is
    // kept until RemoveSourceConnector.
    if (serviceId != mPointerServiceId) return hx::zelto_ServiceTypeNotSupported;
    if (mSourceConnector) return hx::zelto_TooManyTransfersReceiving;
    mSourceConnector = connector;
    if (mState.load() != Idle) ConnectPointer();
    return hx::NoError;
}

hx::ErrorID SwfRecorder::RemoveSourceConnector(std::uint16_t serviceId) {
    // A foreign id is no error here, whereas the pointer's own id without a connector is.
    if (!mPointerRecorder || serviceId != mPointerServiceId) return hx::NoError;
    if (!mSourceConnector) return hx::zelto_ServiceTypeUnknown;
    // Must come before the member is cleared, as DisconnectPointer does nothing without a
    // connector.
    if (mState.load() != Idle) DisconnectPointer();
    mSourceConnector = nullptr;
    return hx::NoError;
}

hx::ErrorID SwfRecorder::AddSourceConnector(SessionLoggingProxy& proxy) {
    // The session log is created in the constructor and not replaced between recordings, so a
    // proxy can be added in any state and is later removed with the same pointer.
    proxy.AddSessionLogger(mSessionLog.get());
    return hx::NoError;
}

hx::ErrorID SwfRecorder::RemoveSourceConnector(SessionLoggingProxy& proxy) {
    proxy.RemoveSessionLogger(mSessionLog.get());
    return hx::NoError;
}

void SwfRecorder::EncodeVersion() {
    // Without a movie there is nothing to write into, so the call is ignored.
    if (!mMovie) return;
    swf::RecordingCommand(mSessionLogDomainName, "Version")
        .String(SWF_Movie::GetVersion())
        .String(SWF_Movie::GetCompatibleVersion())
        .AddTo(mMovie.get());
}

// Joins the chosen parts with underscores. The date, user and version go through FileNameSafe, but
// prefix and suffix are taken as given. A null prefix counts as empty, and a null or empty suffix
// is left out.
std::string SwfRecorder::GetGenericName(const char* prefix, bool withDate, bool withUser, bool withVersion,
                                        const char* suffix) {
    std::string name = prefix ? prefix : "";
    const auto separate = [&name] {
        if (!name.empty()) name += '_';
    };
    if (withDate) {
        separate();
        const std::time_t now = std::time(nullptr);
        std::tm local;
        ::localtime_r(&now, &local);
        char buffer[256];
        // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the
        // string is built from the returned length.
        const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y %b %d %X", &local);
        name += FileNameSafe(std::string(buffer, n));
    }
    if (withUser) {
        separate();
        name += FileNameSafe(ShortLoginName());
    }
    if (withVersion) {
        separate();
        name += FileNameSafe(SWF_Movie::GetVersion());
    }
    if (suffix && *suffix) {
        separate();
        name += suffix;
    }
    return name;
}

hx::ErrorID SwfRecorder::GenerateHtmlLink(const hx::io::Path& playerPath, const hx::io::Path& pageFolder,
                                          const hx::io::Path& moviePath, const hx::io::Path& soundPath,
                                          const std::string& name) {
    return WritePlayerPage(playerPath, pageFolder, moviePath, soundPath, name, mInstallLocations);
}

hx::ErrorID SwfRecorder::SetPlayerInstallLocations(const std::string& cabinet, const std::string& downloadPage) {
    // Both values are checked before either is stored, so a rejected call leaves the earlier pair
    // in place. An empty value is allowed and removes its attribute from pages written afterwards.
    if ((!cabinet.empty() && !IsPageLocation(cabinet)) || (!downloadPage.empty() && !IsPageLocation(downloadPage))) {
        HX_LOG(hx::LogError) << "the player's installer and download page must be https locations" << std::endl;
        return hx::hx_WrongParameter;
    }
    mInstallLocations.mCabinet = cabinet;
    mInstallLocations.mDownloadPage = downloadPage;
    return hx::NoError;
}

}  // namespace al
