/*
 * Finds presets by name and moves a plug-in's state between the plug-in and files, either as plain
 * text or inside an fxp program. read_state_file reduces both forms to the same trimmed text,
 * which load_state_text checks against the running plug-in before restoring it. Saving goes the
 * other way, from the plug-in's chunk through state_text to a file.
 */
#include "tools/wump_render/state_files.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/fxp_program.h"
#include "tools/wump_render/output_files.h"
#include "tools/wump_render/standard_streams.h"

namespace {

constexpr size_t max_chunk = 8192;  // the largest chunk the plug-in takes, NUL included
const std::string preset_suffix = ".txt";

}  // namespace

std::vector<std::string> preset_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        // The name must be longer than the suffix, so a preset is never nameless; hidden files are
        // passed over.
        if (file.size() > preset_suffix.size() && file[0] != '.' &&
            file.compare(file.size() - preset_suffix.size(), preset_suffix.size(), preset_suffix) == 0)
            names.push_back(file.substr(0, file.size() - preset_suffix.size()));
    }
    closedir(d);
    // readdir gives no particular order; sorting keeps lists and messages stable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The header runs up to and including the first ';'. Text without one gives an empty header, which
// load_state_text refuses.
std::string header_of(const std::string& text) {
    const size_t end = text.find(';');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

bool find_preset(const std::string& dir, const std::string& name, std::string* path, std::string* error) {
    const std::vector<std::string> names = preset_names(dir);
    // The name is matched against the listing, not opened as a path, so one with a slash or a
    // leading dot finds nothing.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        *path = dir + "/" + name + preset_suffix;
        return true;
    }
    // An empty list may mean an empty folder or none at all; opening it again tells which for the
    // message.
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *error = "no preset '" + name + "': there is no presets folder " + dir;
        return false;
    }
    closedir(d);
    std::string known;
    for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
    *error = "no preset '" + name + "' in " + dir + (known.empty() ? " (it has none)" : " (presets: " + known + ")");
    return false;
}

bool read_state_file(const std::string& path, int32_t plugin_id, std::string* text, std::string* error) {
    std::ostringstream all;
    if (is_standard(path)) {
        all << std::cin.rdbuf();
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            *error = "cannot read " + path + ": " + system_error_text(errno);
            return false;
        }
        all << file.rdbuf();
    }
    std::string s = all.str();
    // A program file carries the same text as its chunk, NUL-terminated.
    if (s.compare(0, 4, "CcnK") == 0) {
        fxp_identity id{};
        std::vector<char> chunk;
        if (!fxp_chunk(std::vector<char>(s.begin(), s.end()), &id, &chunk, error)) {
            *error = path + " is " + *error;
            return false;
        }
        if (id.plugin_id != plugin_id) {
            *error = path + " is a program file of another plug-in";
            return false;
        }
        // Stops at the first NUL, or at the chunk's end if it holds none.
        s.assign(chunk.data(), strnlen(chunk.data(), chunk.size()));
    }
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    // save_state_file ends its text with a newline; trimming both ends makes a saved file read
    // back as the bare text.
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    *text = s;
    return true;
}

bool load_state_text(hosted_plugin& plugin, const std::string& text, const std::string& source, std::string* error) {
    // The expected header comes from the plug-in's own current state, so no copy of it has to be
    // kept here.
    const std::string header = header_of(state_text(plugin));
    if (header.empty() || text.compare(0, header.size(), header) != 0) {
        *error = source + " is not a saved state of this plug-in (it should begin with " + header + ")";
        return false;
    }
    // The NUL added below counts too: 8191 bytes of text pass, 8192 do not.
    if (text.size() + 1 > max_chunk) {
        *error = source + " is longer than a state text can be (" + std::to_string(max_chunk - 1) + " bytes)";
        return false;
    }
    std::vector<char> chunk(text.begin(), text.end());
    chunk.push_back('\0');
    plugin.restore(chunk);
    return true;
}

std::string state_text(hosted_plugin& plugin) {
    const std::vector<char> chunk = plugin.chunk();
    if (chunk.empty()) return "";
    return std::string(chunk.data(), strnlen(chunk.data(), chunk.size()));
}

bool save_state_file(hosted_plugin& plugin, const std::string& path, const std::string& named, std::string* error) {
    const std::string text = state_text(plugin);
    // Finds the last dot or slash, so a dot in a folder name is not taken for an extension.
    // `named` alone decides the format, while the bytes go to `path`.
    const size_t dot = named.find_last_of("./");
    if (dot == std::string::npos || named[dot] != '.' || named.substr(dot) != ".fxp")
        return write_text_file(path, text + "\n", error);
    const size_t slash = named.find_last_of('/');
    // For "/p/bass.fxp" the slash is at 2 and the dot at 7, so the program name is the 4
    // characters from 3, "bass".
    const std::string name = named.substr(slash == std::string::npos ? 0 : slash + 1, dot - (slash == std::string::npos ? 0 : slash + 1));
    const AEffect* e = plugin.effect();
    std::vector<char> chunk(text.begin(), text.end());
    chunk.push_back('\0');
    const std::vector<char> bytes = fxp_program({e->uniqueID, e->version, e->numParams}, name, chunk);
    return write_text_file(path, std::string(bytes.begin(), bytes.end()), error);
}
