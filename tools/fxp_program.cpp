#include "fxp_program.h"

#include <algorithm>

namespace {

void put_be32(std::vector<char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_tag(std::vector<char>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

constexpr size_t name_bytes = 28;
// Everything after the byte size field up to the chunk: magic, version, ID,
// plug-in version, parameter count, name and chunk size.
constexpr size_t header_after_size = 4 * 5 + name_bytes + 4;

}  // namespace

std::vector<char> fxp_program(const fxp_identity& plugin, const std::string& name, const std::vector<char>& chunk) {
    std::vector<char> out;
    out.reserve(8 + header_after_size + chunk.size());
    put_tag(out, "CcnK");
    put_be32(out, static_cast<uint32_t>(header_after_size + chunk.size()));
    put_tag(out, "FPCh");
    put_be32(out, 1);  // format version of the file
    put_be32(out, static_cast<uint32_t>(plugin.plugin_id));
    put_be32(out, static_cast<uint32_t>(plugin.plugin_version));
    put_be32(out, static_cast<uint32_t>(plugin.param_count));
    const size_t kept = std::min(name.size(), name_bytes - 1);
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), name_bytes - kept, '\0');
    put_be32(out, static_cast<uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}
