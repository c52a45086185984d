/*
 * Packs a plug-in's state chunk into a program file and takes it out again. Writer and reader
 * share one fixed layout: 60 header bytes, with numbers in big-endian order whatever the machine's
 * own, followed by the chunk. The reader checks the tags, then the lengths, and fills the caller's
 * identity and chunk only when they hold; on failure only the error text is set.
 */
#include "fxp_program.h"

#include <algorithm>
#include <string>

namespace {

void put_be32(std::vector<char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_tag(std::vector<char>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

constexpr size_t name_bytes = 28;
// Everything after the byte size field up to the chunk: magic, version, ID,
// plug-in version, parameter count, name and chunk size.
constexpr size_t header_after_size = 4 * 5 + name_bytes + 4;

uint32_t be32_at(const std::vector<char>& in, size_t at) {
    // Without the cast to unsigned char a byte of 0x80 or more could turn negative and set the
    // higher bits.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(in[at + i]);
    return v;
}

bool tag_at(const std::vector<char>& in, size_t at, const char (&tag)[5]) {
    return in.size() >= at + 4 && std::equal(tag, tag + 4, in.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::vector<char> fxp_program(const fxp_identity& plugin, const std::string& name, const std::vector<char>& chunk) {
    std::vector<char> out;
    out.reserve(8 + header_after_size + chunk.size());
    put_tag(out, "CcnK");
    // Counts what follows this field: a chunk of 10 bytes gives 62 in a file of 70.
    put_be32(out, static_cast<uint32_t>(header_after_size + chunk.size()));
    put_tag(out, "FPCh");
    put_be32(out, 1);  // format version of the file
    put_be32(out, static_cast<uint32_t>(plugin.plugin_id));
    put_be32(out, static_cast<uint32_t>(plugin.plugin_version));
    put_be32(out, static_cast<uint32_t>(plugin.param_count));
    // Longer names are cut at 27 characters, so the field ends in at least one NUL.
    const size_t kept = std::min(name.size(), name_bytes - 1);
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), name_bytes - kept, '\0');
    put_be32(out, static_cast<uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

bool fxp_chunk(const std::vector<char>& bytes, fxp_identity* plugin, std::vector<char>* chunk, std::string* error) {
    const size_t chunk_at = 8 + header_after_size;
    if (!tag_at(bytes, 0, "CcnK")) {
        *error = "not a program file (.fxp)";
        return false;
    }
    if (!tag_at(bytes, 8, "FPCh")) {
        *error = "a program file of parameter values, not of a state chunk";
        return false;
    }
    // Must come before the chunk size is read and before the subtraction below, which would wrap
    // around on a shorter file.
    if (bytes.size() < chunk_at) {
        *error = "a program file cut short in its header";
        return false;
    }
    const uint32_t size = be32_at(bytes, chunk_at - 4);
    if (bytes.size() - chunk_at < size) {
        *error = "a program file cut short: its chunk of " + std::to_string(size) + " bytes has " +
                 std::to_string(bytes.size() - chunk_at);
        return false;
    }
    plugin->plugin_id = static_cast<int32_t>(be32_at(bytes, 16));
    plugin->plugin_version = static_cast<int32_t>(be32_at(bytes, 20));
    plugin->param_count = static_cast<int32_t>(be32_at(bytes, 24));
    // Bytes beyond the stated chunk size are left out.
    chunk->assign(bytes.begin() + static_cast<std::ptrdiff_t>(chunk_at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(chunk_at + size));
    return true;
}
