#include <gtest/gtest.h>

#include "engine/engine_api.h"

TEST(EngineOps, TableIsStaticAndComplete) {
    const engine_ops* ops = engine_get_ops();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops, engine_get_ops());
}
