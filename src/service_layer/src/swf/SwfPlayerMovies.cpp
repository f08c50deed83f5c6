/*
 * Installs two movies held in the library into a folder, creating the folder first and rewriting a
 * file only when its bytes differ from the wanted ones.
 */
#include "swf/SwfPlayerMovies.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "io/Path.h"
#include "io/unix/Rename.h"
#include "swf/SWF_Movie.h"

namespace swf {

namespace {

int InstallOne(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    const std::string wanted(reinterpret_cast<const char*>(bytes), size);
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == wanted) return 0;
    in.close();
    // A failure that leaves errno at 0 is returned as EIO, so it can't pass for success.
    return hx::io::ReplaceFile(path, wanted, 0644) ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

int InstallPlayerMovies(const std::string& folder) {
    const int created = hx::io::CreatePath(folder, false);
    if (created != 0) return created;
    const std::string base = hx::io::Path::StripFinalSeparator(folder) + "/";
    const int player = InstallOne(base + service_layer::SWF_Movie::kPlayerFileName, g_playerMovie, g_playerMovieSize);
    const int spinner =
        InstallOne(base + service_layer::SWF_Movie::kSpinnerFileName, g_loaderSpinner, g_loaderSpinnerSize);
    // The spinner is tried even when the player failed; the player's error takes precedence.
    return player != 0 ? player : spinner;
}

}  // namespace swf
