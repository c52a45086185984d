// An engine instance reached through its entry table, as the shell reaches it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/duck_engine.h"
#include "engine/engine_api.h"

class engine_test : public ::testing::Test {
protected:
    const engine_ops* ops = engine_get_ops();
    duck_engine* engine = ops->engine_create(nullptr);

    ~engine_test() override { ops->engine_destroy(engine); }

    // The key's text, or "<none>" when the engine does not answer.
    std::string get(const char* key) {
        char buffer[512];
        const int32_t n = ops->engine_get_param(engine, key, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer) : std::string("<none>");
    }
    int32_t set(const char* key, const char* value) { return ops->engine_set_param(engine, key, value); }
    double value(int32_t row) const { return engine->param_values[row]; }
    uint32_t counter() const { return engine->change_counter; }
};
