// Saved states and presets: the plug-in's state text in a file.
#pragma once
#include <string>
#include <vector>

#include "tools/plugin_host.h"

// The names of the presets in `dir` (each a NAME.txt), sorted; none when it
// is no folder.
std::vector<std::string> preset_names(const std::string& dir);

// The file of preset `name` in `dir` (NAME.txt); the error lists the presets there.
bool find_preset(const std::string& dir, const std::string& name, std::string* path, std::string* error);

// A state text from a file, blanks and line ends around it dropped; a .fxp
// program file (of the plug-in with `plugin_id`) gives the text of its chunk.
bool read_state_file(const std::string& path, int32_t plugin_id, std::string* text, std::string* error);

// Loads a state text into the instance. A text without the header the
// plug-in writes itself is refused: the plug-in would ignore it silently.
bool load_state_text(hosted_plugin& plugin, const std::string& text, const std::string& source, std::string* error);

// The instance's state text, as a file holds it: one line.
std::string state_text(hosted_plugin& plugin);

// Writes the instance's state to `path`: as a .fxp program file when `named`
// (the name the user gave) ends in .fxp, else as the text and a line end.
bool save_state_file(hosted_plugin& plugin, const std::string& path, const std::string& named, std::string* error);
