// The interface's font as fontconfig finds it: the system's own answer, and
// answers that name a face the file's path alone can't.
#include "core/fonts.h"
#include "core/memory.h"
#include "draw/font.h"
#include "tests/draw_font_fixture.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

uint32_t read_u32(const std::string& b, size_t at) {
    return ((uint32_t)(uint8_t)b[at] << 24) | ((uint32_t)(uint8_t)b[at + 1] << 16) |
           ((uint32_t)(uint8_t)b[at + 2] << 8) | (uint8_t)b[at + 3];
}

void put_u32(std::string* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + i] = (char)(v >> (24 - 8 * i));
}

// A TrueType collection of whole fonts, in order: each font's table
// directory copied with its tables' offsets moved to where their bytes go.
std::string collection_of(const std::vector<std::string>& fonts) {
    std::string out(12 + 4 * fonts.size(), '\0');
    out.replace(0, 4, "ttcf");
    put_u32(&out, 4, 0x00010000);
    put_u32(&out, 8, (uint32_t)fonts.size());
    std::vector<size_t> dirs;
    for (size_t i = 0; i < fonts.size(); i++) {
        size_t tables = ((uint8_t)fonts[i][4] << 8) | (uint8_t)fonts[i][5];
        dirs.push_back(out.size());
        put_u32(&out, 12 + 4 * i, (uint32_t)out.size());
        out += fonts[i].substr(0, 12 + 16 * tables);
    }
    for (size_t i = 0; i < fonts.size(); i++) {
        size_t tables = ((uint8_t)fonts[i][4] << 8) | (uint8_t)fonts[i][5];
        for (size_t t = 0; t < tables; t++) {
            size_t rec = dirs[i] + 12 + 16 * t;
            uint32_t from = read_u32(out, rec + 8), length = read_u32(out, rec + 12);
            out.resize((out.size() + 3) & ~(size_t)3);
            put_u32(&out, rec + 8, (uint32_t)out.size());
            out += fonts[i].substr(from, length);
        }
    }
    return out;
}

TEST_F(FontTest, TheSystemsOwnAnswerForVerdanaIsItsFaceByName) {
    // The machine's configuration, whose stand-in for Verdana (DejaVu Sans
    // on Debian) any fontconfig installation has.
    test_env_set("FONTCONFIG_FILE", nullptr);
    char* path = nullptr;
    ASSERT_TRUE(system_font_file("Verdana", &path));
    EXPECT_EQ(test_file_info(path, true).kind, TEST_FILE_PLAIN) << path;
    Font* file = font_load_file(path);
    ASSERT_NE(file, nullptr) << path;

    Font* ui = font_ui();
    EXPECT_NE(ui, font_body());
    EXPECT_EQ(strchr(font_name(ui), '/'), nullptr) << font_name(ui);  // a face's name, not its path
    const char* line = "The quick brown fox jumps over the lazy dog";
    EXPECT_FLOAT_EQ(font_measure(ui, 16, line), font_measure(file, 16, line));
    font_free(file);
    mem_release(path);
}

TEST_F(FontTest, AFaceThatIsntTheFirstOfItsCollectionGivesOpenSans) {
    // fontconfig picks the regular weight, the collection's second face: its
    // path alone would give the first, the semibold one.
    TempDir dir("qor-font");
    std::string ttc = collection_of({embedded_bytes(embedded_font_semibold()), embedded_bytes(embedded_font_regular())});
    use_system_verdana(dir, ttc);
    EXPECT_STREQ(font_name(font_ui()), "Open Sans");
    EXPECT_EQ(font_ui(), font_body());

    // The same collection with the regular face first is taken. (A folder
    // of its own: fontconfig knows a folder's fonts again by its time.)
    fonts_free();
    TempDir other("qor-font");
    use_system_verdana(other, collection_of({embedded_bytes(embedded_font_regular()),
                                           embedded_bytes(embedded_font_semibold())}));
    EXPECT_NE(font_ui(), font_body());
}

}  // namespace
