#pragma once
// Desktop entry files (.desktop, mimeapps.list) read and written through GLib's key-file
// parser, which applies the format's string escapes, plus the Exec line's own quoting.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "core/result.hpp"

namespace norvane::platform::desktop_entry {

struct KeyFileDeleter {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The file's content, or an empty key file when there is none yet.
Result<KeyFile> load(const std::filesystem::path& file);

// Replaces the file (temporary file and rename), creating its folder when missing.
Result<> save(GKeyFile* kf, const std::filesystem::path& file);

// One argument of an Exec line, quoted by the Desktop Entry rules when it needs it, with "%"
// doubled. Fails for characters an Exec line cannot carry (control characters).
Result<std::string> exec_argument(std::string_view arg);

// The Exec line that starts `argv`, each argument quoted where needed, then `field_code`
// (such as "%u") as it is. Before the string escapes the key file adds.
Result<std::string> exec_line(const std::vector<std::string>& argv, std::string_view field_code = {});

// The program file a desktop entry's Exec line starts (a bare name is looked up on PATH);
// empty when the entry cannot be read or a bare name is not found on PATH.
std::filesystem::path program_of(const std::filesystem::path& entry_file);

}  // namespace norvane::platform::desktop_entry
