// The state text as a host hands it back from a project file: any bytes
// through effSetChunk. No crash and no undefined behaviour; afterwards the
// saved text loads back to itself, every key it holds lies within its range,
// every row reads within 0..1 and the next block is finite.
#include <cstdint>
#include <string>

#include "engine/param_table.h"
#include "fuzz_support.h"

namespace {

constexpr char header[] = "zelt_wump:1;";

// Every entry of a saved text names a stored key once, with a value in range.
void check_saved(const std::string& text) {
    FUZZ_CHECK(text.compare(0, 12, header) == 0, "saved text \"%s\"", text.c_str());
    int32_t entries = 0;
    size_t pos = 12;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos), end = text.find(';', pos);
        FUZZ_CHECK(eq != std::string::npos && end != std::string::npos && eq < end, "entry at %zu of \"%s\"", pos,
                   text.c_str());
        const std::string key = text.substr(pos, eq - pos);
        const long value = std::strtol(text.c_str() + eq + 1, nullptr, 10);
        const int32_t row = param_find(key.c_str());
        FUZZ_CHECK(row >= 0 && param_is_settable(row), "saved key \"%s\"", key.c_str());
        const long top = param_table[row].kind == param_kind::choice ? param_option_count(row) - 1 : 1000000;
        FUZZ_CHECK(value >= 0 && value <= top, "%s=%ld outside 0..%ld", key.c_str(), value, top);
        ++entries;
        pos = end + 1;
    }
    FUZZ_CHECK(entries == 31, "%d entries in \"%s\"", entries, text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One instance for the whole run: a load replaces every stored value.
    static AEffect* const fx = VSTPluginMain(fuzz_host);
    static const std::string defaults = chunk_text(fx);
    FUZZ_CHECK(set_chunk(fx, defaults) == 1, "defaults refused");

    const intptr_t taken = dispatch(fx, effSetChunk, 0, static_cast<intptr_t>(size), const_cast<uint8_t*>(data));
    FUZZ_CHECK(taken == (size >= 1 && size <= 8192 ? 1 : 0), "effSetChunk of %zu bytes gave %ld", size,
               static_cast<long>(taken));

    const std::string saved = chunk_text(fx);
    check_saved(saved);
    FUZZ_CHECK(set_chunk(fx, saved) == 1, "own text refused");
    const std::string again = chunk_text(fx);
    FUZZ_CHECK(again == saved, "\"%s\" saved again as \"%s\"", saved.c_str(), again.c_str());
    check_rows(fx);
    check_block(fx);
    return 0;
}
