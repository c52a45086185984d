// Parameter writes and texts: setParameter with any row and any float (NaN,
// infinities, subnormals, huge), value texts of any kind into the engine's
// keys and through the shell's text-to-value translation, and every text
// opcode with a buffer of its own size. No crash, no value outside 0..1 read
// back, no text past its limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/param_table.h"
#include "fuzz_support.h"
#include "shell/host_param_table.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"

namespace {

float any_float(FuzzedDataProvider& in) {
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::min(), -0.0f, 0.0f, 0.5f, 1.0f, 1.0000001f,
                                     0.9999999f, 0.001f};
    if (in.ConsumeBool()) return specials[in.ConsumeIntegralInRange<size_t>(0, sizeof specials / sizeof specials[0] - 1)];
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int32_t any_row(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeIntegral<int32_t>();
    return in.ConsumeIntegralInRange(-2, 71);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One instance for the run, as a host keeps one while a user turns knobs.
    static AEffect* const fx = VSTPluginMain(fuzz_host);
    plugin_instance* const inst = instance_of(fx);
    FuzzedDataProvider in(data, size);
    for (int32_t op = 0; op < 256 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            fx->setParameter(fx, any_row(in), any_float(in));
            break;
        case 1: {  // a value text into an engine key, as a chunk or a preset tool writes it
            const int32_t row = in.ConsumeIntegralInRange(0, param_count);
            const std::string key = row < param_count ? param_table[row].key : in.ConsumeRandomLengthString(48);
            const std::string value = in.ConsumeRandomLengthString(64);
            locked_set(inst, key.c_str(), value.c_str());
            break;
        }
        case 2: {  // the shell's text-to-value translation of every row
            // A list row's index past its last option gives more than 1 here,
            // as the translation is defined; every reader holds it within 0..1
            // (checked through getParameter below), so only NaN or a negative
            // value would be a fault.
            const int32_t row = in.ConsumeIntegralInRange(0, host_param_count - 1);
            const std::string text = in.ConsumeRandomLengthString(64);
            const float v = param_from_text(host_params[row], text.c_str());
            FUZZ_CHECK(v >= 0.0f && std::isfinite(v), "row %d text \"%s\" gives %g", row, text.c_str(),
                       static_cast<double>(v));
            break;
        }
        case 3:
            check_text_opcode(fx, text_opcodes[in.ConsumeIntegralInRange<size_t>(0, text_opcode_count - 1)], any_row(in));
            break;
        case 4: {
            const std::string text = in.ConsumeRandomLengthString(64);
            const intptr_t answer = dispatch(fx, effCanDo, 0, 0, const_cast<char*>(text.c_str()));
            FUZZ_CHECK(answer == 1 || answer == -1, "canDo \"%s\" gave %ld", text.c_str(), static_cast<long>(answer));
            break;
        }
        default: {
            const int32_t row = any_row(in);
            const float v = fx->getParameter(fx, row);
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f && (row >= 0 && row < host_param_count || v == 0.0f), "row %d reads %g",
                       row, static_cast<double>(v));
            break;
        }
        }
    }
    check_rows(fx);
    check_block(fx);
    return 0;
}
