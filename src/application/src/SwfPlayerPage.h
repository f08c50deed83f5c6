#pragma once
// The player page of a recording: an HTML file (ISO-8859-1, lines ended by a
// single line feed) from which a browser plays the recording. A script
// checks that the browser has an SWF player plug-in of version 9 or later;
// with one it writes an object and an embed tag that load the player movie
// with the recording's locations as player variables,
//
//   {player link}?g_movie={movie link}&g_sound={sound link}
//
// otherwise the notice text. Links are relative to the page's folder and
// percent-encoded; the recording's name (UTF-8) is HTML-escaped in the title
// and the embed name (and escaped again for the script string that carries
// the latter), its characters beyond Latin-1 written as character
// references so that the page reads right in its declared charset. The page names the player's installer and download page only
// when the deployer set https locations for them.

#include <cstddef>
#include <ostream>
#include <string>

#include "ErrorID.h"
#include "io/Path.h"

namespace al {

// Where a browser without a player is sent: the installer cabinet (the
// object tag's codebase) and the download page (the embed tag's
// pluginspage). Empty: the attribute is left out.
struct PlayerInstallLocations {
    std::string mCabinet;
    std::string mDownloadPage;
};

// Writes the n (at least 1) texts, each but the last followed by a line feed.
std::ostream& OutputStringArrayW_LF(std::ostream& out, const char* const* texts, std::size_t n);
std::ostream& OutputStringArrayW_LF(std::ostream& out, const std::string* texts, std::size_t n);
// The notice shown when no suitable player is found (the same for every id).
std::string LoadExternString(int id);

// True for one plain file name: not empty, not "." or "..", no "/" and no NUL.
bool IsPlainFileName(const std::string& name);
// True for an https location a page may name (no blank, quote or angle bracket).
bool IsPageLocation(const std::string& url);
// text with every byte outside A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string PercentEncode(const std::string& text);

// The whole page for the given links (relative, not yet encoded).
std::string ComposePlayerPage(const std::string& name, const std::string& playerLink, const std::string& movieLink,
                              const std::string& soundLink, const PlayerInstallLocations& locations);

// Writes pageFolder/name.html for the movie, the sound file and the player
// movie, creating the folder; replaces an existing page. Errors:
// hx_WrongParameter (name not a plain file name, or no relative path),
// the folder's creation error, hx_CouldNotCreateFile, hx_CouldNotWriteFile;
// each is logged.
hx::ErrorID WritePlayerPage(const hx::io::Path& playerPath, const hx::io::Path& pageFolder,
                            const hx::io::Path& moviePath, const hx::io::Path& soundPath, const std::string& name,
                            const PlayerInstallLocations& locations);

}  // namespace al
