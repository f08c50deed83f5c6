#pragma once
// The user's folders as the desktop names them. A desktop keeps its
// "special" folders (downloads, videos, ...) in the file user-dirs.dirs of
// the user's configuration folder, one line per folder:
//
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
//   XDG_VIDEOS_DIR="/srv/media/videos"
//
// The file is read here as the desktop's own libraries read it, never
// through a shell: a value is either "$HOME" followed by a path below the
// home folder, or an absolute path, in double quotes; a backslash takes the
// next character as it is. Lines of any other form are skipped.

#include <string>

namespace user_dirs {

// The user's home folder: $HOME when it is absolute, else the password
// database's entry; empty when neither is known.
std::string HomeDirectory();

// The folder of kind ("DOWNLOAD", "VIDEOS", ...) named by the
// XDG_<kind>_DIR line of ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs;
// without the file, the line or a usable value, fallback below the home
// folder (empty when no home folder is known). The result has no trailing
// separator (except the root itself).
std::string SpecialDirectory(const std::string& kind, const std::string& fallback);

// The value of the XDG_<kind>_DIR line in the text of a user-dirs.dirs
// file, "$HOME" replaced by home; empty when no usable line names kind.
// The last usable line wins, as it does when the file is sourced.
std::string ParseSpecialDirectory(const std::string& text, const std::string& kind, const std::string& home);

}  // namespace user_dirs
