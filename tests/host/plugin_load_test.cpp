/*
 * Checks what a host sees right after loading: that the library exports its entry, that the
 * AEffect record holds the expected values, that two instances keep separate parameters, and that
 * processed audio contains no NaN. The first test needs just the library handle; the others reach
 * the plug-in through test_plugin objects.
 */
#include <gtest/gtest.h>

#include "test_host.h"

TEST(PluginLoad, the_library_loads_and_exports_the_entry) {
    const plugin_library& lib = load_plugin_library();
    ASSERT_NE(lib.main, nullptr) << lib.error;
}

TEST(PluginLoad, the_effect_record_is_filled_as_a_host_expects) {
    test_plugin plugin;
    ASSERT_TRUE(plugin.ok());
    const AEffect* fx = plugin.effect();
    EXPECT_EQ(fx->magic, 0x56737450);  // 'VstP'
    EXPECT_NE(fx->dispatcher, nullptr);
    EXPECT_NE(fx->process, nullptr);
    EXPECT_NE(fx->setParameter, nullptr);
    EXPECT_NE(fx->getParameter, nullptr);
    EXPECT_EQ(fx->numPrograms, 1);
    EXPECT_EQ(fx->numParams, 71);
    EXPECT_EQ(fx->numInputs, 2);
    EXPECT_EQ(fx->numOutputs, 2);
    EXPECT_EQ(fx->flags, 48);  // replacing + program chunks, no editor
    EXPECT_EQ(fx->resvd1, 0);
    EXPECT_EQ(fx->resvd2, 0);
    EXPECT_EQ(fx->initialDelay, 0);
    EXPECT_EQ(fx->realQualities, 0);
    EXPECT_EQ(fx->offQualities, 0);
    EXPECT_EQ(fx->ioRatio, 0.0f);
    EXPECT_EQ(static_cast<const void*>(fx->object), static_cast<const void*>(fx));
    EXPECT_EQ(fx->user, nullptr);
    EXPECT_EQ(fx->uniqueID, 0x5A745770);  // 'ZtWp'
    EXPECT_EQ(fx->version, 1080);
    EXPECT_NE(fx->processReplacing, nullptr);
    EXPECT_EQ(fx->processDoubleReplacing, nullptr);
    for (char c : fx->future) EXPECT_EQ(c, 0);
}

TEST(PluginLoad, two_calls_give_independent_instances) {
    test_plugin a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.effect(), b.effect());
    // Both values are written before either is read, so a parameter store shared by the instances
    // would show up as a reading 0.5 instead of 0.25.
    a.set(2, 0.25f);
    b.set(2, 0.5f);
    EXPECT_FLOAT_EQ(a.get(2), 0.25f);
    EXPECT_FLOAT_EQ(b.get(2), 0.5f);
    a.close();
    EXPECT_FLOAT_EQ(b.get(2), 0.5f);  // closing one leaves the other working
}

TEST(PluginLoad, audio_flows_as_soon_as_the_instance_exists) {
    test_plugin plugin;
    float in[256], out_l[256], out_r[256];
    for (int i = 0; i < 256; ++i) in[i] = (i % 32) / 64.0f;
    plugin.process(in, in, out_l, out_r, 256);
    // NaN is the one value unequal to itself, so this rejects NaN samples and demands nothing of
    // the level.
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(out_l[i] == out_l[i] && out_r[i] == out_r[i]);
}
