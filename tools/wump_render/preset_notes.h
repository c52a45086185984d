// What each preset that comes with the plug-in is for, in a line, as
// --list-presets shows it.
#pragma once
#include <string>

// The line for a preset of the plug-in's own; empty for any other name.
std::string preset_note(const std::string& name);
