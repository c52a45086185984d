#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "dsp/denormal_guard.h"
#include "dsp/duck_processor.h"
#include "duck_fixture.h"
#include "engine/duck_engine.h"
#include "shell/plugin_instance.h"

namespace {

// Every filter state of both banks that is neither 0 nor a normal number.
int32_t subnormal_states(const duck_processor* p) {
    int32_t n = 0;
    for (const band_bank& bank : p->banks) {
        for (int32_t i = 0; i < bank.count; ++i) {
            const filter_section& s = bank.sections[i];
            const char* from = reinterpret_cast<const char*>(&s.lowpass);
            const char* to = reinterpret_cast<const char*>(&s.lower_sum_allpass + 1);
            for (; from < to; from += sizeof(double)) {
                double x;
                std::memcpy(&x, from, sizeof x);
                if (std::fpclassify(x) == FP_SUBNORMAL) ++n;
            }
        }
    }
    return n;
}

// The equaliser crossovers (kept to two: under qemu silence is slow), ducking under a trigger.
std::unique_ptr<duck_processor> make_banded() {
    auto p = duck_test::make_processor();
    duck_set_envelope(p.get(), 2.0f, 0.3f, 1.0f, 30.0f, 0.7f);
    const float levels[3] = {4.0f, 0.0f, -6.0f};
    duck_set_band_depths(p.get(), 1, levels, -40.0f);
    duck_reset(p.get());
    return p;
}

// Half a second of noise with a trigger that comes and goes.
std::vector<float> render_signal(duck_processor* p) {
    const size_t n = 22050;
    std::vector<float> l = duck_test::noise(n, 41), r = duck_test::noise(n, 42), t(n);
    for (size_t i = 0; i < n; ++i) t[i] = (i / 3000) % 2 ? 0.2f : 0.0f;
    duck_test::run(p, l, r, t, t, 1);
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

// The control bits of a control word: on x86_64 the low six bits of MXCSR
// are sticky exception flags that arithmetic sets, not settings.
uint64_t control_bits(uint64_t word) {
#if defined(__x86_64__)
    return word & ~uint64_t{0x3f};
#else
    return word;
#endif
}

}  // namespace

TEST(DenormalGuard, the_guard_flushes_tiny_results_and_restores_the_callers_control_word) {
    const uint64_t before = fp_control_read();
    volatile double tiny = 1e-300;
    volatile double subnormal = 1e-310;
    {
        denormal_guard guard;
        EXPECT_EQ(guard.saved, before);
#if defined(__x86_64__) || defined(__aarch64__)
        EXPECT_NE(fp_control_read(), before);
        EXPECT_EQ(tiny * 1e-10, 0.0);       // a subnormal result is flushed
        EXPECT_EQ(subnormal * 1.0, 0.0);    // a subnormal input reads as zero
        {
            denormal_guard inner;
            EXPECT_EQ(control_bits(fp_control_read()), control_bits(fp_control_flushing(before)));
        }
        EXPECT_EQ(control_bits(fp_control_read()), control_bits(fp_control_flushing(before)));
#endif
    }
    EXPECT_EQ(fp_control_read(), before);
    EXPECT_GT(tiny * 1e-10, 0.0);
}

TEST(DenormalGuard, ordinary_signals_come_out_the_same_with_and_without_the_guard) {
    auto plain = make_banded();
    auto guarded = make_banded();
    const std::vector<float> expected = render_signal(plain.get());
    std::vector<float> got;
    {
        denormal_guard guard;
        got = render_signal(guarded.get());
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    EXPECT_GT(plain->duck_meter, 0.0f);
}

// 20 s of silence after a signal: under the guard every state is exactly 0
// or normal. Without it the decaying states are subnormal within seconds
// (5 s here: silence through qemu is slow).
TEST(DenormalGuard, twenty_seconds_of_silence_leave_no_subnormal_state_under_the_guard) {
    auto guarded = make_banded();
    {
        denormal_guard guard;
        render_signal(guarded.get());
        duck_test::run_silence(guarded.get(), 20 * 44100);
    }
    EXPECT_EQ(subnormal_states(guarded.get()), 0);

    auto plain = make_banded();
    render_signal(plain.get());
    duck_test::run_silence(plain.get(), 5 * 44100);
    EXPECT_GT(subnormal_states(plain.get()), 0);
}

namespace {

#if defined(__x86_64__)
constexpr unsigned denormal_operand_flag = 0x02;  // MXCSR DE
unsigned host_fp_flags() { return _mm_getcsr() & 0x3f; }
void clear_host_fp_flags() { _mm_setcsr(_mm_getcsr() & ~0x3fu); }
#else
constexpr unsigned denormal_operand_flag = 0;
unsigned host_fp_flags() { return 0; }
void clear_host_fp_flags() {}
#endif

// Impulses, DC and full-scale squares, one second each, then silence.
float hostile_sample(int32_t t) {
    const int32_t second = t / 44100, u = t % 44100;
    switch (second) {
    case 0: return u % 11025 == 0 ? 1.0f : 0.0f;
    case 1: return 0.5f;
    case 2: return (u / 50) % 2 ? 1.0f : -1.0f;
    default: return 0.0f;
    }
}

}  // namespace

// Through the whole plug-in, a sender ducking a receiver with crossovers in
// use: the host's thread sees no denormal operand raised by the plug-in's code
// and, after 60 s of silence, no filter or envelope state is subnormal.
TEST(DenormalGuard, sixty_seconds_of_silence_after_impulses_dc_and_squares_leave_nothing_subnormal) {
    AEffect* sender = VSTPluginMain(nullptr);
    AEffect* receiver = VSTPluginMain(nullptr);
    ASSERT_TRUE(sender && receiver);
    sender->setParameter(sender, 0, 0.5f);
    receiver->setParameter(receiver, 0, 1.0f);
    receiver->setParameter(receiver, 12, 0.6f);  // low-pass region: crossovers run
    receiver->setParameter(receiver, 17, 0.2f);  // and a high-pass region
    receiver->setParameter(receiver, 22, 0.0f);  // band levels as an EQ
    std::vector<float> in(512), out_l(512), out_r(512);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    int32_t out_of_range = 0;
    unsigned flags = 0;
    const int32_t total = 63 * 44100;
    for (int32_t pos = 0; pos < total; pos += 512) {
        for (int32_t i = 0; i < 512; ++i) in[i] = hostile_sample(pos + i);
        clear_host_fp_flags();
        sender->processReplacing(sender, ins, outs, 512);
        // The receiver's own audio falls silent with the sender's, so that
        // its filters decay too.
        for (int32_t i = 0; i < 512; ++i)
            in[i] = pos + i < 3 * 44100 ? 0.3f * std::sin(0.02f * static_cast<float>(pos + i)) : 0.0f;
        receiver->processReplacing(receiver, ins, outs, 512);
        flags |= host_fp_flags();
        for (int32_t i = 0; i < 512; ++i) out_of_range += !(std::fabs(out_l[i]) <= 1.0f && std::fabs(out_r[i]) <= 1.0f);
    }
    EXPECT_EQ(out_of_range, 0);
    EXPECT_EQ(flags & denormal_operand_flag, 0u);
    const duck_processor* p = &instance_of(receiver)->engine->processor;
    EXPECT_GT(p->banks[0].count + p->banks[1].count, 0);
    EXPECT_EQ(subnormal_states(p), 0);
    for (double state : {p->envelope.value, p->envelope.phase, p->envelope.smooth, p->envelope.amount})
        EXPECT_NE(std::fpclassify(state), FP_SUBNORMAL) << state;
    sender->dispatcher(sender, effClose, 0, 0, nullptr, 0.0f);
    receiver->dispatcher(receiver, effClose, 0, 0, nullptr, 0.0f);
}
