// The per-user settings store: one JSON object kept under the application id, replaced whole on save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace korvane::app {

// The per-user data folder of the application id "Korvane" for these environment values (null when
// unset): Linux $XDG_DATA_HOME/Korvane, else $HOME/.local/share/Korvane; macOS
// $HOME/Library/Application Support/Korvane; empty when no base folder is known. A value that is empty
// or not an absolute path counts as unset. No side effects.
std::filesystem::path data_dir_for(const char* xdg_data_home, const char* home);

// The store file for the current environment ("settings.json" in data_dir_for); empty when unknown.
std::filesystem::path settings_file();

// A flat key-value store. Values are JSON values; readers check their types and treat a value of
// the wrong type as absent. Used on the UI thread only.
class Settings {
public:
    // Reads file; a missing, unreadable or malformed file (or one that is not a JSON object) gives an
    // empty store, never an error.
    static Settings load(const std::filesystem::path& file);

    std::optional<std::string> get_string(std::string_view key) const;
    // Present only for a non-negative JSON integer.
    std::optional<std::uint64_t> get_uint(std::string_view key) const;
    std::optional<std::int64_t> get_int(std::string_view key) const;

    void set_string(std::string_view key, std::string value);
    void set_uint(std::string_view key, std::uint64_t value);
    void set_int(std::string_view key, std::int64_t value);

    // Writes the whole store to a temporary file beside file whose name no other save uses (process id
    // and a counter), flushes it to the disk, then renames it into place: a crash mid-write leaves the
    // previous file intact, and two instances saving at once never mix their writes. Creates the parent
    // folder. The error carries the errno code.
    Result<void> save(const std::filesystem::path& file) const;

private:
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace korvane::app
