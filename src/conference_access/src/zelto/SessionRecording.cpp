/*
 * Drives one recording at a time through three states: none (mProvider is null), created
 * (mProvider set, mBegun false) and begun (mBegun true). Create checks and makes the folder,
 * StartStop begins the movie on the first start and afterwards only pauses or resumes it, and
 * Close returns to the first state from either of the others. Each operation holds mLock from
 * start to end, so no call sees a half-made change of state.
 */
#include "zelto/SessionRecording.h"

#include <cstring>

#include "ErrorID.h"
#include "FullLog.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "SwfPlayerPage.h"
#include "SwfRecorder.h"
#include "swf/SWF_Movie.h"
#include "swf/SwfPlayerMovies.h"

namespace zelto {

int SessionRecording::Create(al::ServiceProviderForDesktopTransfer* provider, const std::string& folder,
                             std::string& moviePath) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mProvider) return hx::zelto_OperationAlreadyRunning;
    if (!provider) return hx::zelto_ServiceIsInactive;
    hx::io::Path path(folder, false);
    // The last name of the folder becomes the name of the movie too: for "C:\Rec\Talk" it is
    // "Talk", and the movie path becomes "C:\Rec\Talk\Talk.swf".
    const std::string name = path.GetFile();
    if (folder.empty() || !path.IsAbsolute() || !al::IsPlainFileName(name)) {
        HX_LOG(hx::LogError) << "a recording folder must be an absolute path with a last name, not \"" << folder
                             << "\"" << std::endl;
        return hx::zelto_InvalidParameter;
    }
    const int created = path.CreatePath();
    if (created != 0) {
        HX_LOG(hx::LogError) << "could not create the recording folder \"" << path.GetPath() << "\": " << created
                             << std::endl;
        return hx::zelto_FileAccessFailed;
    }
    // Members are set only once the folder exists, so a Create that failed leaves mProvider null
    // and can simply be repeated.
    mProvider = provider;
    mFolder = path;
    mName = name;
    mBegun = false;
    hx::io::Path movie(path);
    movie.AppendDir(name + ".swf", true);
    moviePath = movie.GetPath();
    return hx::zelto_Success;
}

int SessionRecording::StartStop(bool start) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mProvider) return hx::zelto_ServiceIsInactive;
    // After the movie has begun a start only lifts the pause: start true passes false to
    // PauseRecording, and the player is not installed again.
    if (mBegun) {
        mProvider->PauseRecording(!start);
        return hx::zelto_Success;
    }
    // Nothing began yet: nothing to pause.
    if (!start) return hx::zelto_Success;
    // The player folder is a sibling of the recording folder, so recordings made under the same
    // parent share one copy.
    hx::io::Path player = mFolder.GetParent();
    player.AppendDir(al::SwfRecorder::kPlayerFolderName, false);
    // The player and its loading animation go beside the recordings first,
    // so that the movie embeds them when it stops and the page's player
    // location resolves. Without them the movie still records.
    const int installed = swf::InstallPlayerMovies(player.GetPath());
    if (installed != 0)
        HX_LOG(hx::LogError) << "could not place the recording player in \"" << player.GetPath()
                             << "\": " << std::strerror(installed) << std::endl;
    player.AppendDir(service_layer::SWF_Movie::kPlayerFileName, true);
    const hx::ErrorID error =
        mProvider->StartRecording(mFolder, mName, kFrameRate, kKeyFrameSeconds, player, mFolder);
    // A page that failed leaves the movie running; only a movie that did
    // not begin fails the start.
    mBegun = mProvider->mRecorder->GetState() != al::SwfRecorder::Idle;
    if (error != hx::NoError)
        HX_LOG(hx::LogError) << "the recording into \"" << mFolder.GetPath() << "\" reported " << error << std::endl;
    // When the movie did not begin, mBegun stays false and the next start goes through the
    // installation and StartRecording again.
    return mBegun ? hx::zelto_Success : hx::zelto_FileAccessFailed;
}

int SessionRecording::Close() {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mProvider) return hx::zelto_ServiceIsInactive;
    hx::ErrorID error = hx::NoError;
    // A recording that was created but never started has no movie to complete, so it closes with
    // success.
    if (mBegun) error = mProvider->StopRecording();
    // The state is cleared before the error is looked at: even a movie that could not be completed
    // frees the object for the next Create.
    mProvider = nullptr;
    mBegun = false;
    if (error != hx::NoError) {
        HX_LOG(hx::LogError) << "the recording movie could not be completed: " << error << std::endl;
        return hx::zelto_FileAccessFailed;
    }
    return hx::zelto_Success;
}

}  // namespace zelto
