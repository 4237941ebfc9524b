#pragma once
// Activation and deactivation: making library families available to every application through
// the font manager, withdrawing them, and keeping the rows' `active` flags in step with what the
// font manager reports. Only faces whose source is not "system" are ever touched.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace glyphbarn_lib {
class AppHandle;
}
namespace glyphbarn_lib::platform {
class FontManager;
}

namespace glyphbarn_lib::library {

// Files handed to the font manager in one call, and flagged in one transaction.
inline constexpr std::size_t kActivationChunk = 200;

// Registers the files in `scope`; the number of failures (paths without a file URL plus the
// errors the font manager reports). A file already registered counts as an error here: callers
// that need the truth ask `scope_of`. In the writer's queue, as unregister_font_files.
std::size_t register_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths, int scope);

// Unregisters each file from the scope it is registered in (session files from the session
// scope, everything else from the persistent scope). The caller verifies.
void unregister_font_files(platform::FontManager& font_manager, const std::vector<std::string>& paths);

// The library-changed notice "fonts://changed" (payload null); a failed emit is dropped.
void emit_fonts_changed(AppHandle& app);

// Activates (`on`) or deactivates the files of the named families whose flag
// differs, in chunks of 200, verifying every file by its scope after each chunk and flagging
// the ones that succeeded; emits "activation://progress" per chunk and "fonts://changed" at the
// end. The number of files that failed, or a database error's text: the chunks done stay
// registered and flagged, the chunk whose flags could not be written is undone in the font
// manager (what it registered is withdrawn, what it withdrew is registered again), and no
// "fonts://changed" follows. Uses the Db and the FontManager registered on `app`. It changes
// flags and registrations: it runs in the writer's queue (set_families_active takes it there).
std::expected<std::uint64_t, std::string> activate_families(AppHandle& app, const std::vector<std::string>& families,
                                                            bool on);

// Activates (`on`) or deactivates the named families through the writer (activate_families in
// its queue, at once when called from it) and waits. The number of files that failed, or an
// error text (a body that failed with an exception gives "activation failed: " and its text).
std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on);

}  // namespace glyphbarn_lib::library
