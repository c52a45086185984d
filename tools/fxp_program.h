// VST 2 program files (.fxp) that carry a plug-in's state as an opaque chunk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct fxp_identity {
    int32_t plugin_id;       // the plug-in's unique ID, as in AEffect
    int32_t plugin_version;  // as in AEffect
    int32_t param_count;     // as in AEffect
};

// The file's bytes: the big-endian 'CcnK' / 'FPCh' header, the program name
// (at most 27 characters, NUL-padded to 28) and the chunk as the plug-in handed it out.
std::vector<char> fxp_program(const fxp_identity& plugin, const std::string& name, const std::vector<char>& chunk);

// The identity and chunk of a program file of that kind; false with the reason
// when the bytes are not one (another kind of .fxp, or cut short).
bool fxp_chunk(const std::vector<char>& bytes, fxp_identity* plugin, std::vector<char>* chunk, std::string* error);
