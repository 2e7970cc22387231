// The texture table, image files, SVG rasterising and the built-in icons.
#include "draw/texture.h"

#include "core/memory.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Every test starts and ends with an empty table, so ids are predictable.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { textures_free(); }
    void TearDown() override { textures_free(); }
};

void append_bytes(void* context, void* data, int size) {
    ((std::string*)context)->append((const char*)data, (size_t)size);
}

// A PNG of the given RGBA pixels, through an encoder that isn't ours.
std::string png_of(int w, int h, const std::vector<uint8_t>& rgba, int channels = 4) {
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, w, h, channels, rgba.data(), w * channels);
    return out;
}

// The bytes of a fixture in tests/data ("" when missing).
std::string data_file(const char* name) {
    std::string path = std::string(QOR_TEST_DATA) + "/" + name;
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
        fclose(f);
    }
    return out;
}

int32_t from_bytes(const std::string& bytes) {
    return texture_from_image_bytes((const uint8_t*)bytes.data(), bytes.size());
}

// The RGBA of one pixel of a texture.
std::vector<int> pixel(int32_t id, int x, int y) {
    const Texture* t = texture_get(id);
    if (!t || x < 0 || y < 0 || x >= t->width || y >= t->height) return {};
    const uint8_t* p = t->pixels + ((size_t)y * t->width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string size_of(int32_t id) {
    const Texture* t = texture_get(id);
    if (!t) return "none";
    return std::to_string(t->width) + "x" + std::to_string(t->height);
}

// A PNG whose header declares w by h but carries no pixel data worth the name.
std::string png_header_claiming(uint32_t w, uint32_t h) {
    std::string png = png_of(1, 1, {1, 2, 3, 4});
    // IHDR's width and height follow the 8-byte signature, length and type.
    for (int i = 0; i < 4; i++) {
        png[16 + i] = (char)(w >> (24 - 8 * i));
        png[20 + i] = (char)(h >> (24 - 8 * i));
    }
    return png;  // the CRC is now wrong too; the size must be refused before that matters
}

std::string svg_doc(const std::string& attrs, const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attrs + ">" + body + "</svg>";
}

const std::string k_square24 = svg_doc("width=\"24\" height=\"24\" viewBox=\"0 0 24 24\"",
                                      "<rect width=\"24\" height=\"24\" fill=\"#ff0000\"/>");

// ---------------------------------------------------------------------------

TEST_F(TextureTest, IdsStartAtOneGrowAndStartAgainAfterFree) {
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(texture_create(2, 1, pixels), 1);
    EXPECT_EQ(texture_create(1, 1, pixels), 2);
    EXPECT_EQ(texture_get(0), nullptr);
    EXPECT_EQ(texture_get(3), nullptr);  // the count: one past the last id
    EXPECT_EQ(texture_get(-1), nullptr);
    ASSERT_NE(texture_get(1), nullptr);

    // The entry owns a copy.
    pixels[4] = 99;
    EXPECT_EQ(pixel(1, 1, 0), (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(texture_get(1)->gpu_image, 0u);

    for (int i = 0; i < 20; i++) texture_create(1, 1, pixels);  // past a few doublings
    EXPECT_EQ(pixel(1, 0, 0), (std::vector<int>{1, 2, 3, 4}));

    textures_free();
    EXPECT_EQ(texture_get(1), nullptr);
    EXPECT_EQ(texture_create(1, 1, pixels), 1);
}

TEST_F(TextureTest, PngAndJpegDecodeToStraightRgba) {
    std::vector<uint8_t> rgba = {255, 0, 0, 255,  0, 255, 0, 128,  0, 0, 255, 0,
                                 10, 20, 30, 40,  50, 60, 70, 80,  90, 100, 110, 120};
    int32_t id = from_bytes(png_of(3, 2, rgba));
    ASSERT_EQ(size_of(id), "3x2");
    EXPECT_EQ(pixel(id, 1, 0), (std::vector<int>{0, 255, 0, 128}));
    EXPECT_EQ(pixel(id, 2, 1), (std::vector<int>{90, 100, 110, 120}));

    // Grey and grey-with-alpha become RGBA.
    int32_t grey = from_bytes(png_of(2, 1, {7, 200}, 1));
    EXPECT_EQ(pixel(grey, 1, 0), (std::vector<int>{200, 200, 200, 255}));

    // 16 by 8 of (200, 40, 90), baseline JPEG at quality 95. (Written once by
    // stb_image_write, whose JPEG encoder shifts negative values, so not here.)
    int32_t jpeg = from_bytes(data_file("draw_solid.jpg"));
    ASSERT_EQ(size_of(jpeg), "16x8");
    std::vector<int> p = pixel(jpeg, 5, 5);
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 40, 4);
    EXPECT_NEAR(p[2], 90, 4);
    EXPECT_EQ(p[3], 255);
}

TEST_F(TextureTest, BytesThatAreNoPngOrJpegGiveZero) {
    std::string png = png_of(4, 4, std::vector<uint8_t>(64, 77));
    // A BMP header: stb_image knows the format, but only PNG and JPEG are built in.
    std::string bmp = std::string("BM") + std::string(52, '\0');
    bmp[10] = 54, bmp[14] = 40, bmp[18] = 1, bmp[22] = 1, bmp[26] = 1, bmp[28] = 24;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, not a picture"},
        {"bmp", bmp},
        {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
        {"png cut after its header", png.substr(0, 40)},
        {"png with a side past the limit", png_header_claiming(20000, 1)},
        {"png of 100 million pixels", png_header_claiming(10000, 10000)},
        {"png of zero width", png_header_claiming(0, 5)},
    };
    for (const auto& c : cases) {
        int64_t live = mem_live_blocks();
        EXPECT_EQ(from_bytes(c.bytes), 0) << c.what;
        EXPECT_EQ(mem_live_blocks(), live) << c.what << " left memory behind";
    }
    EXPECT_EQ(texture_from_image_bytes(nullptr, 10), 0);
    EXPECT_EQ(texture_get(1), nullptr);  // nothing was added
}

TEST_F(TextureTest, JpegHuffmanTablesOfMoreThan256CodesAreRefusedBeforeDecoding) {
    std::string jpeg = data_file("draw_solid.jpg");
    size_t dht = jpeg.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    ASSERT_GT(from_bytes(jpeg), 0);

    // 16 counts of 0x20 claim 512 codes for a table of 256: a reader that
    // trusted them would write past the table (sanitizers stop the test).
    std::string claims = jpeg;
    for (int i = 0; i < 16; i++) claims[dht + 5 + i] = 0x20;
    EXPECT_EQ(from_bytes(claims), 0);

    // Bytes that only look like such a table, where no table is read, don't
    // count: inside a comment segment, and after the end of the image.
    std::string fake = std::string("\xFF\xC4\x00\x40\x00") + std::string(16, '\x20');
    std::string comment = "\xFF\xFE" + std::string(1, '\0') + std::string(1, (char)(fake.size() + 2)) + fake;
    std::string with_comment = jpeg.substr(0, 2) + comment + jpeg.substr(2);
    EXPECT_EQ(size_of(from_bytes(with_comment)), "16x8");
    EXPECT_EQ(size_of(from_bytes(jpeg + fake)), "16x8");
}

TEST_F(TextureTest, FilesAreReadOnceAndFailuresStayCached) {
    TempDir dir("qor-texture");
    std::string late = dir.file("late.png");
    std::string png = png_of(2, 2, std::vector<uint8_t>(16, 200));

    EXPECT_EQ(texture_load_file(late.c_str()), 0);
    dir.write("late.png", png);  // appears after the first ask: the cache must answer
    EXPECT_EQ(texture_load_file(late.c_str()), 0);

    dir.write("here.png", png);
    std::string here = dir.file("here.png");
    int32_t id = texture_load_file(here.c_str());
    EXPECT_EQ(size_of(id), "2x2");
    std::string again = here;  // the same path in another buffer
    EXPECT_EQ(texture_load_file(again.c_str()), id);
    EXPECT_EQ(texture_get(id + 1), nullptr);  // no second decode

    // A different spelling of the same file is a different cache key.
    std::string dotted = dir.path + "/./here.png";
    EXPECT_EQ(texture_load_file(dotted.c_str()), id + 1);

    dir.write("broken.png", png.substr(0, 30));
    EXPECT_EQ(texture_load_file(dir.file("broken.png").c_str()), 0);

    textures_free();  // forgets the cache: the late file now loads
    EXPECT_EQ(texture_load_file(late.c_str()), 1);
}

// ---------------------------------------------------------------------------
// SVG

TEST_F(TextureTest, SvgFitsTheLargestScaleThatFitsTheBox) {
    const std::string wide = svg_doc("viewBox=\"-10 -10 628 120\"", "<rect width=\"10\" height=\"10\"/>");
    const struct {
        const std::string* svg;
        float box_w, box_h;
        const char* size;
    } cases[] = {
        {&k_square24, 40, 20, "20x20"},
        {&k_square24, 20, 40, "20x20"},
        {&k_square24, 48, 48, "48x48"},
        {&k_square24, 13, 13, "13x13"},
        {&k_square24, 1, 1, "1x1"},
        {&k_square24, 0, 20, "none"},
        {&k_square24, 20, 0.5f, "none"},
        {&k_square24, -5, 20, "none"},
        {&wide, 200, 40, "200x39"},   // 120 * 200/628 = 38.2
        {&wide, 1000, 60, "314x60"},
        {&wide, 3, 1000, "3x1"},      // 0.57 high still makes a row
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_of(svg_texture_fit(c.svg->c_str(), c.box_w, c.box_h, false)), c.size)
            << c.box_w << " by " << c.box_h;
}

TEST_F(TextureTest, SvgSizeComesFromItsWidthAndHeightElseItsViewBox) {
    const struct {
        std::string svg;
        float scale;
        const char* size;
    } cases[] = {
        {k_square24, 1, "24x24"},
        {k_square24, 1.5f, "36x36"},
        {k_square24, 0.3f, "8x8"},  // 7.2 rounds up
        {k_square24, 0, "none"},
        {k_square24, -1, "none"},
        {svg_doc("width=\"30\" height=\"10\"", ""), 1, "30x10"},
        {svg_doc("viewBox=\"0 0 50 20\"", ""), 2, "100x40"},
        {svg_doc("width=\"1in\" height=\"0.5in\"", ""), 1, "96x48"},
        {svg_doc("width=\"50%\" height=\"50%\" viewBox=\"0 0 7 9\"", ""), 1, "7x9"},
        {svg_doc("", ""), 1, "none"},
        {svg_doc("width=\"0\" height=\"10\"", ""), 1, "none"},
        {svg_doc("viewBox=\"0 0 0 10\"", ""), 1, "none"},
        {"<svg", 1, "none"},
        {"<!DOCTYPE svg [<!ENTITY w \"30\">]>" + svg_doc("width=\"&w;\" height=\"10\"", ""), 1, "none"},
        {"<!DOCTYPE svg>" + svg_doc("width=\"30\" height=\"10\"", ""), 1, "30x10"},
        {"not an svg at all", 1, "none"},
        {"", 1, "none"},
        // Sizes no texture may take are refused, not allocated.
        {svg_doc("width=\"100000\" height=\"2\"", ""), 1, "none"},
        {svg_doc("width=\"10000\" height=\"10000\"", ""), 1, "none"},
        {svg_doc("width=\"1e30\" height=\"1e30\"", ""), 1, "none"},
        {k_square24, 1e30f, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_of(svg_texture(c.svg.c_str(), c.scale)), c.size) << c.svg;
    EXPECT_EQ(svg_texture(nullptr, 1), 0);

    // A huge drawing fitted to a small box is fine: only the texture is bounded.
    EXPECT_EQ(size_of(svg_texture_fit(svg_doc("width=\"100000\" height=\"100000\"", "").c_str(), 32, 32, true)),
              "32x32");
}

TEST_F(TextureTest, SvgTextPastTheLimitIsRefused) {
    std::string padding(2 * 1024 * 1024, ' ');
    std::string big = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">" + padding + "</svg>";
    EXPECT_EQ(svg_texture(big.c_str(), 1), 0);
    std::string fine = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">" + padding.substr(0, 1000) +
                       "</svg>";
    EXPECT_EQ(size_of(svg_texture(fine.c_str(), 1)), "4x4");
}

TEST_F(TextureTest, SvgPixelsAreStraightAlphaAndWhitenKeepsCoverage) {
    // Left half: (10, 20, 30) at alpha 128; right half: nothing.
    std::string svg = svg_doc("width=\"8\" height=\"4\"",
                              "<rect width=\"4\" height=\"4\" fill=\"rgb(10,20,30)\" fill-opacity=\"0.50196\"/>");
    int32_t plain = svg_texture(svg.c_str(), 1);
    std::vector<int> p = pixel(plain, 1, 1);
    ASSERT_EQ(p.size(), 4u);
    // The renderer rounds the opacity its own way: librsvg gives 128,
    // nanosvg (Windows) 127.
    EXPECT_NEAR(p[3], 128, 1);
    EXPECT_NEAR(p[0], 10, 2);  // not premultiplied (that would be 5, 10, 15)
    EXPECT_NEAR(p[1], 20, 2);
    EXPECT_NEAR(p[2], 30, 2);
    EXPECT_EQ(pixel(plain, 6, 1)[3], 0);

    // Whitening is ours: the coverage stays exactly what the renderer gave.
    int32_t white = svg_texture_fit(svg.c_str(), 8, 4, true);
    EXPECT_EQ(pixel(white, 1, 1), (std::vector<int>{255, 255, 255, p[3]}));
    EXPECT_EQ(pixel(white, 6, 1), (std::vector<int>{255, 255, 255, 0}));

    int32_t red = svg_texture_fit(k_square24.c_str(), 24, 24, false);
    EXPECT_EQ(pixel(red, 12, 12), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(TextureTest, SvgIsDrawnAtTheScaleFromTheTopLeft) {
    // A 2-unit square at (4, 0) in a 10 by 10 drawing, at scale 3: pixels 12..17.
    std::string svg = svg_doc("width=\"10\" height=\"10\"", "<rect x=\"4\" width=\"2\" height=\"2\" fill=\"#fff\"/>");
    int32_t id = svg_texture(svg.c_str(), 3);
    ASSERT_EQ(size_of(id), "30x30");
    EXPECT_EQ(pixel(id, 11, 2)[3], 0);
    EXPECT_EQ(pixel(id, 12, 0)[3], 255);
    EXPECT_EQ(pixel(id, 17, 5)[3], 255);
    EXPECT_EQ(pixel(id, 18, 5)[3], 0);
    EXPECT_EQ(pixel(id, 14, 6)[3], 0);
}

// ---------------------------------------------------------------------------
// Icons

const char* const k_lucide_icons[] = {"book",     "close", "fish",     "gamepad-2", "maximize", "minimize",
                                    "moon",     "restore", "settings", "sparkles",  "user"};

TEST_F(TextureTest, EveryIconParsesAtItsSizeAndIsWhite) {
    for (const char* name : k_lucide_icons) {
        const char* svg = icon_svg_find(name);
        ASSERT_NE(svg, nullptr) << name;
        EXPECT_EQ(strstr(svg, "currentColor"), nullptr) << name;
        int32_t id = icon_texture(name, 16);
        ASSERT_EQ(size_of(id), "24x24") << name;
        EXPECT_EQ(size_of(icon_texture(name, 32)), "48x48") << name;

        // Some of it is fully covered, and what is covered is white.
        const Texture* t = texture_get(id);
        int covered = 0;
        for (int i = 0; i < 24 * 24; i++) {
            const uint8_t* p = t->pixels + i * 4;
            if (p[3] == 255) covered++;
            if (p[3] > 0) {
                EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << name << " pixel " << i;
            }
        }
        EXPECT_GT(covered, 10) << name;
        EXPECT_LT(covered, 24 * 24 / 2) << name << " is strokes, not a fill";
    }
}

TEST_F(TextureTest, TheWordmarkHasItsMeasuresAndColours) {
    int32_t id = icon_texture("wordmark", 16);
    ASSERT_EQ(size_of(id), "628x120");
    // The view box starts at -10: drawing point (x, y) is pixel (x + 10, y + 10).
    EXPECT_EQ(pixel(id, 60, 60), (std::vector<int>{0xcd, 0x00, 0xdb, 255}));   // the diamond in the Q
    EXPECT_EQ(pixel(id, 10 + 3, 60), (std::vector<int>{0xe7, 0xe9, 0xea, 255}));  // the Q's left stroke
    EXPECT_EQ(pixel(id, 60, 10 + 30)[3], 0);                                     // inside the Q, above the diamond
    EXPECT_EQ(pixel(id, 5, 60)[3], 0);                                           // the margin
    EXPECT_EQ(pixel(id, 10 + 112, 60)[3], 0);                                    // between Q and U
    // Every letter reaches from the top line to the bottom line, and no
    // stroke pokes into the margin.
    const Texture* t = texture_get(id);
    int top = 120, bottom = 0, left = 628, right = 0;
    for (int y = 0; y < 120; y++) {
        for (int x = 0; x < 628; x++) {
            if (t->pixels[((size_t)y * 628 + x) * 4 + 3] > 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    EXPECT_EQ(top, 10);
    EXPECT_EQ(bottom, 109);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 617);
}

TEST_F(TextureTest, IconTexturesAreCachedByIconAndSize) {
    EXPECT_EQ(icon_svg_find("nope"), nullptr);
    EXPECT_EQ(icon_svg_find(nullptr), nullptr);
    EXPECT_EQ(icon_svg_find("Close"), nullptr);  // exact names only
    EXPECT_EQ(icon_texture("nope", 16), 0);
    EXPECT_EQ(texture_get(1), nullptr);  // nothing was made

    int32_t close16 = icon_texture("close", 16);
    EXPECT_EQ(icon_texture("close", 16), close16);
    int32_t close24 = icon_texture("close", 24);
    EXPECT_NE(close24, close16);
    EXPECT_EQ(size_of(close24), "36x36");
    EXPECT_NE(icon_texture("user", 16), close16);
    EXPECT_EQ(icon_texture("close", 24), close24);

    icon_cache_clear();  // forgets, keeps the textures
    ASSERT_NE(texture_get(close16), nullptr);
    int32_t fresh = icon_texture("close", 16);
    EXPECT_GT(fresh, close24);

    textures_free();  // drops the icon cache too: no stale id survives
    EXPECT_EQ(icon_texture("close", 16), 1);
}

}  // namespace
