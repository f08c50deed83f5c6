#pragma once
// al::SwfRecorder: turns one shared desktop, the shared pointer and the
// session's users into one recording. For a folder F and a name N it writes
// the movie F/N.swf, looks for the player movies in the folder "Utilities"
// beside F, names the sound file F/N.mp3 (written by nothing) and, in the
// long form, writes the player page P/N.html into a page folder P.
//
// While a recording runs it owns the movie and hands it to the writers that
// record into it: the session log ("fr0"), the window manager's recording
// layer ("sw0") and the pointer recorder ("sw0"; the window and pointer
// commands share the ref and differ by command name). They are started in
// the order session log, window manager, pointer and stopped in the order
// window manager, pointer, session log.
//
//   state      event                         next
//   Idle       StartRecording                Recording (Armed when started paused)
//   Armed      Pause(false)                  Recording (movie started, page written)
//   Recording  Pause(true)                   Paused (the movie pauses at the end of
//                                            the frame being filled)
//   Paused     Pause(false)                  Recording
//   any other  StopRecording                 Idle (movie completed unless Armed)
//
// A failed StartRecording leaves the recorder Idle; StartRecording needs
// Idle; the destructor stops a recording. The recorder takes no lock of its
// own; its operations are called from one thread, the frame handler runs on
// the movie's clock thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "SessionLoggingSwf.h"
#include "SwfPlayerPage.h"
#include "delegate/SignalObserver.h"
#include "io/Path.h"
#include "remote_control/ShowOwnMouseSwf.h"
#include "smart_ptr.h"
#include "swf/SWF_Movie.h"

namespace hx {
namespace configuration {
class PropertyStoreInterface;
}
}  // namespace hx
namespace sl {
class SourceConnector;
}
namespace service_layer {
class WindowManagerInterface;
}

namespace al {

class SessionLoggingProxy;

class SwfRecorder : public ProviderWithoutProperties<StreamServiceProviderInterface>,
                    public hx::delegate::comfort::CallBack {
public:
    enum State : std::int32_t { Idle = 0, Armed = 1, Recording = 2, Paused = 3 };

    // The folder beside a recording folder that holds the player movies.
    static const char* const kPlayerFolderName;  // "Utilities"
    // The byte limit of one content sub-movie of the recorder's movies.
    static constexpr std::uint32_t kSubMovieLimit = 1024000;

    // server goes to the provider base; settings is not read.
    SwfRecorder(sl::RPC_Server* server, hx::configuration::PropertyStoreInterface& settings);
    // Stops a recording under way first, so that its file is complete.
    ~SwfRecorder() override;

    // Begins a recording of manager into folder/name.swf at rate frames per
    // second (1 to 62) with a key frame every keyFrameSeconds, the movie
    // deflated at level. Errors: hx_WrongParameter for a rate outside 1..62
    // or a name that is not one plain file name, sl_WrongState unless Idle,
    // the folder's creation error, the movie's start error; the recorder
    // stays Idle after any of them.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int rate, int keyFrameSeconds,
                               service_layer::WindowManagerInterface& manager, int level, bool startPaused);
    // As above, and writes the player page for playerPath into pageFolder
    // when the movie begins (now, or at the first resume when started
    // paused). A page that fails returns its error; the recording runs.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int rate, int keyFrameSeconds,
                               const hx::io::Path& playerPath, const hx::io::Path& pageFolder,
                               service_layer::WindowManagerInterface& manager, int level, bool startPaused);
    // Pauses (true) or resumes (false) by the table above.
    void Pause(bool pause);
    // Ends the recording: sl_WrongState when Idle.
    hx::ErrorID StopRecording();

    // Attaches the source whose pointer calls are recorded: zelto_ServiceTypeNotSupported
    // for another service id, zelto_TooManyTransfersReceiving when one is attached.
    hx::ErrorID AddSourceConnector(sl::SourceConnector* connector, std::uint16_t serviceId);
    // Detaches it: zelto_ServiceTypeUnknown when none is attached; 0 for another id.
    hx::ErrorID RemoveSourceConnector(std::uint16_t serviceId);
    // Registers the session log with proxy (its events become "fr0" commands), and removes it.
    hx::ErrorID AddSourceConnector(SessionLoggingProxy& proxy);
    hx::ErrorID RemoveSourceConnector(SessionLoggingProxy& proxy);

    // Writes <call ref="fr0" foo="Version"> with the movie's version texts
    // into the current frame; nothing when Idle.
    void EncodeVersion();
    // A file-name-safe name from a prefix, the local date, the effective
    // user's login name, the movie version and a suffix (each optional).
    static std::string GetGenericName(const char* prefix, bool withDate, bool withUser, bool withVersion,
                                      const char* suffix);
    void InitializeDomainNames();

    // Writes pageFolder/name.html, the page that plays movie in the player
    // (links relative to pageFolder); see SwfPlayerPage.h.
    hx::ErrorID GenerateHtmlLink(const hx::io::Path& playerPath, const hx::io::Path& pageFolder,
                                 const hx::io::Path& moviePath, const hx::io::Path& soundPath,
                                 const std::string& name);
    // The deployer's https locations of the player's installer and download
    // page for the pages written from now on; empty texts leave them out.
    // hx_WrongParameter (nothing changed) for another non-empty text.
    hx::ErrorID SetPlayerInstallLocations(const std::string& cabinet, const std::string& downloadPage);

    // Movie frame handlers: OnEndFrame pauses the movie when a pause is due.
    void OnEndFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);
    void OnVeryFirstFrame(service_layer::SWF_Movie*, service_layer::SWF_Movie::MovieEventType) {}
    void OnVeryLastFrame(service_layer::SWF_Movie*, service_layer::SWF_Movie::MovieEventType) {}

    // ---- provider slots ----
    hx::ErrorID AddPeerConnection(PeerConnection&, ServiceDirection) override { return hx::zelto_NotImplemented; }
    hx::ErrorID RemovePeerConnection(PeerConnection&, ServiceDirection) override { return hx::zelto_NotImplemented; }

    // ---- read access for the owner and tests ----
    State GetState() const { return static_cast<State>(mState.load()); }
    // The service id of the pointer channel (the pointer recorder's class id & 0x3FFF).
    std::uint16_t GetPointerServiceId() const { return mPointerServiceId; }
    const hx::smart_ptr::Ptr<service_layer::SWF_Movie>& GetMovie() const { return mMovie; }
    const hx::smart_ptr::Ptr<service_layer::ShowOwnMouseSwf>& GetPointerRecorder() const { return mPointerRecorder; }
    const hx::smart_ptr::Ptr<SessionLoggingSwf>& GetSessionLog() const { return mSessionLog; }
    sl::SourceConnector* GetSourceConnector() const { return mSourceConnector; }
    const hx::io::Path& GetMoviePath() const { return mMoviePath; }
    const hx::io::Path& GetSoundPath() const { return mSoundPath; }
    const hx::io::Path& GetPlayerFolder() const { return mPlayerFolder; }

private:
    void ConnectPointer();
    void DisconnectPointer();
    // Starts the movie (Armed -> Recording); its error.
    hx::ErrorID StartMovie();
    // Undoes a StartRecording that failed after the layers or the movie were set.
    void ResetToIdle();

    hx::smart_ptr::Ptr<service_layer::SWF_Movie> mMovie;
    service_layer::WindowManagerInterface* mWindowManager;
    hx::smart_ptr::Ptr<service_layer::ShowOwnMouseSwf> mPointerRecorder;
    hx::smart_ptr::Ptr<SessionLoggingSwf> mSessionLog;
    sl::SourceConnector* mSourceConnector;
    std::atomic<std::int32_t> mState;
    std::string mName;
    hx::io::Path mFolder;
    std::string mPointerDomainName;
    std::string mSessionLogDomainName;
    std::string mWindowDomainName;
    hx::io::Path mMoviePath;
    hx::io::Path mSoundPath;
    hx::io::Path mPlayerFolder;
    bool mPageWanted;
    hx::io::Path mPlayerPath;
    hx::io::Path mPageFolder;
    std::uint16_t mPointerServiceId;
    PlayerInstallLocations mInstallLocations;
};

}  // namespace al
