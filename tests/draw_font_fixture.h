// Fonts and textures as each font test finds them: none built, and the
// variables that choose the interface's font saved and put back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "draw/font.h"
#include "draw/texture.h"
#include "draw/texture_internal.h"
#include "tests/test_temp_dir.h"

// Fonts and textures are process-wide: every test starts and ends without
// them, and with the variables that choose the interface's font as they were.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < k_vars; i++) {
            const char* v = getenv(k_var_names[i]);
            saved_[i] = v ? std::string("=") + v : "";
        }
        test_env_set("QOR_FONT", nullptr);
        fonts_free();
        textures_free();
    }
    void TearDown() override {
        draw_free(&list);
        fonts_free();
        textures_free();
        for (int i = 0; i < k_vars; i++)
            test_env_set(k_var_names[i], saved_[i].empty() ? nullptr : saved_[i].c_str() + 1);
    }

    DrawList list = {};

private:
    // QOR_FONT, and what test_font_place points the system's lookup with.
    static constexpr int k_vars = 3;
    static constexpr const char* k_var_names[k_vars] = {"QOR_FONT", "WINDIR", "FONTCONFIG_FILE"};
    std::string saved_[k_vars];
};

inline std::string embedded_bytes(EmbeddedFile f) { return std::string((const char*)f.bytes, f.length); }

// Makes `bytes` the system's Verdana (none when empty), seen by the next
// lookup. The stand-in is Open Sans SemiBold, whose name table calls it
// "Open Sans Semibold": a face apart from both built-in ones.
inline void use_system_verdana(const TempDir& dir, const std::string& bytes) {
    TestFontPlace place = test_font_place(dir.path, "Verdana", bytes);
    ASSERT_FALSE(place.variable.empty());
    test_env_set(place.variable.c_str(), place.value.c_str());
}
