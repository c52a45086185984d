// Where the tool finds the plug-in and the presets when not told.
#pragma once
#include <string>

// The folder of the running executable.
std::string executable_dir();

// The plug-in library: `chosen` (--plugin: a file, or a folder holding
// zelt-wump.so) or else the first zelt-wump.so next to the executable's build
// tree, in the folders of LXVST_PATH, then in ~/.vst.
bool locate_plugin(const std::string& chosen, std::string* path, std::string* error);

// The presets folder: `chosen` (--preset-dir), else presets/ next to the
// executable's tree, else the source tree's presets/ this tool was built from.
std::string preset_dir(const std::string& chosen);
