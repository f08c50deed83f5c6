#pragma once
// The player movie of recordings ("velmora_session_player_8_01.swf") and its
// loading animation ("loader_spinner.swf"), compiled from swf_player/ at
// build time into this library. A recording embeds both from its player
// folder when it stops; InstallPlayerMovies puts them there.

#include <cstddef>
#include <cstdint>
#include <string>

namespace swf {

extern const std::uint8_t g_playerMovie[];
extern const std::size_t g_playerMovieSize;
extern const std::uint8_t g_loaderSpinner[];
extern const std::size_t g_loaderSpinnerSize;

// Writes both movies into folder (a folder path ending in its separator),
// creating the folder when missing. A file that already holds the same bytes
// is left alone; another is replaced whole, so a reader never sees half a
// movie. 0, or the errno value of the first failure.
int InstallPlayerMovies(const std::string& folder);

}  // namespace swf
