// The host's replay of a DrawList, through SDL's software renderer into a
// surface in memory: no window, no display.
#include <gtest/gtest.h>

#include "app/app_internal.h"
#include "draw/raster.h"
#include "draw/texture.h"

#include <stdlib.h>

#include <algorithm>

#include <vector>

namespace {

constexpr int32_t k_w = 160;
constexpr int32_t k_h = 120;

class Replay : public ::testing::Test {
protected:
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    DrawList list = {};

    void SetUp() override {
        surface = SDL_CreateRGBSurfaceWithFormat(0, k_w, k_h, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        draw_begin(&list, k_w, k_h);
    }
    void TearDown() override {
        app_release_textures();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
        draw_free(&list);
        textures_free();
    }
    // The default clear is opaque black, which is what the unlit pixels are checked against.
    void replay(uint32_t clear = 0xff000000u) {
        app_replay(renderer, &list, clear);
        SDL_RenderPresent(renderer);
    }
    // Bytes R, G, B, A of a pixel of the surface.
    uint32_t pixel(int32_t x, int32_t y) {
        const uint8_t* p = (const uint8_t*)surface->pixels + y * surface->pitch + x * 4;
        // Packs R into the low byte, so colours read as 0xAABBGGRR: 0xff0000ff is opaque red.
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
};

TEST_F(Replay, ClearsToTheClearColourOpaque) {
    replay(0x00336699u);  // alpha 0 still clears opaque
    EXPECT_EQ(pixel(0, 0), 0xff336699u);
    EXPECT_EQ(pixel(k_w - 1, k_h - 1), 0xff336699u);
}

// The clip spans x and y 8 through 23. Pixels 7 and 24 lie just outside it.
TEST_F(Replay, EachCommandIsClippedAndAnEmptyClipDrawsNothing) {
    draw_push_clip(&list, 8, 8, 16, 16);
    draw_rect(&list, 0, 0, k_w, k_h, 0xff0000ffu);
    draw_pop_clip(&list);
    draw_push_clip(&list, 40, 0, 0, k_h);  // zero wide
    draw_rect(&list, 0, 0, k_w, k_h, 0xff00ff00u);
    draw_pop_clip(&list);
    replay();
    EXPECT_EQ(pixel(8, 8), 0xff0000ffu);
    EXPECT_EQ(pixel(23, 23), 0xff0000ffu);
    EXPECT_EQ(pixel(7, 8), 0xff000000u);
    EXPECT_EQ(pixel(24, 23), 0xff000000u);
    EXPECT_EQ(pixel(23, 24), 0xff000000u);
    // The zero-wide clip at x 40 drew nothing, neither at its own column nor anywhere past it.
    EXPECT_EQ(pixel(40, 30), 0xff000000u);
    EXPECT_EQ(pixel(50, 30), 0xff000000u);
}

TEST_F(Replay, TranslucentColoursBlendOverWhatIsThere) {
    draw_rect(&list, 0, 0, k_w, k_h, 0xff0000ffu);
    draw_rect(&list, 0, 0, 32, k_h, 0x80ff0000u);  // half blue over red
    replay();
    uint32_t p = pixel(10, 10);
    // Alpha 0x80 leaves red near 255 * 127/255 = 127 and gives blue near 128. The tolerance of 2
    // allows for rounding.
    EXPECT_NEAR((int)(p & 0xff), 127, 2);
    EXPECT_EQ((p >> 8) & 0xff, 0u);
    EXPECT_NEAR((int)((p >> 16) & 0xff), 128, 2);
    EXPECT_EQ(pixel(40, 10), 0xff0000ffu);
}

// gpu_image stays 0 until a replay first uses the texture.
TEST_F(Replay, TexturesAreMadeOnceOnFirstUseTintedByTheVertexColour) {
    std::vector<uint8_t> texels(8 * 8 * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
        texels[i] = 0xff;
        texels[i + 1] = 0x80;
        texels[i + 2] = 0x00;
        texels[i + 3] = 0xff;
    }
    int32_t id = texture_create(8, 8, texels.data());
    ASSERT_GT(id, 0);
    draw_image(&list, id, 16, 16, 32, 16, 0xffffffffu);
    // The texels already have no blue, so this tint leaves them 0xff0080ff, the same as the
    // untinted copy.
    draw_image(&list, id, 0, 40, 8, 8, 0xff00ffffu);  // tinted: blue removed
    // An id with no texture draws the quad in its vertex colour alone.
    draw_image(&list, 9999, 50, 0, 8, 8, 0xff00ff00u);  // unknown: vertex colour alone
    EXPECT_EQ(texture_get(id)->gpu_image, 0u);
    replay();
    uintptr_t made = texture_get(id)->gpu_image;
    EXPECT_NE(made, 0u);
    EXPECT_EQ(pixel(30, 24), 0xff0080ffu);
    EXPECT_EQ(pixel(4, 44), 0xff0080ffu);
    EXPECT_EQ(pixel(54, 4), 0xff00ff00u);
    replay();
    EXPECT_EQ(texture_get(id)->gpu_image, made);  // kept, not made again
    app_release_textures();
    // Releasing sets gpu_image back to 0, so the next replay would make it again.
    EXPECT_EQ(texture_get(id)->gpu_image, 0u);
}

// The window shows what a picture shows: the same list through the software
// rasterizer and through SDL differ only along a few edges.
TEST_F(Replay, MatchesTheSoftwareRasterizerButForEdges) {
    draw_round_rect(&list, 10, 10, 100, 75, 20, 0xff3080f0u);
    draw_circle(&list, 120, 75, 30, 0xc0f0f0f0u);
    draw_line(&list, 5, 115, 150, 5, 4, 0xff20c020u);
    draw_rect_outline(&list, 50, 50, 75, 50, 4, 0x80ffffffu);
    replay();
    std::vector<uint8_t> picture((size_t)k_w * k_h * 4);
    // Opaque black, the same start the default replay clear gives the surface.
    for (size_t i = 0; i < picture.size(); i += 4) picture[i + 3] = 0xff;
    raster_draw_list(&list, picture.data(), k_w, k_h);
    // A pixel of the picture is on an edge when a neighbour has another colour.
    auto at = [&](int32_t x, int32_t y) {
        // Neighbours past the border clamp to the nearest pixel. Alpha is left out of the
        // comparison.
        x = std::min(std::max(x, 0), k_w - 1);
        y = std::min(std::max(y, 0), k_h - 1);
        const uint8_t* q = &picture[((size_t)y * k_w + x) * 4];
        return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
    };
    int32_t differ = 0, inside = 0;
    for (int32_t y = 0; y < k_h; y++)
        for (int32_t x = 0; x < k_w; x++) {
            uint32_t p = pixel(x, y), q = at(x, y);
            bool far = false;
            // A pixel differs when any colour channel is more than 2 apart.
            for (int c = 0; c < 3; c++) far |= abs((int)((p >> (8 * c)) & 0xff) - (int)((q >> (8 * c)) & 0xff)) > 2;
            if (!far) continue;
            differ++;
            bool edge = false;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++) edge |= at(x + dx, y + dy) != q;
            if (!edge) inside++;
        }
    EXPECT_EQ(inside, 0) << "pixels that differ away from every edge";
    // Under 3% of the 19200 pixels, that is fewer than 576, may differ.
    EXPECT_LT(differ, k_w * k_h * 3 / 100) << differ << " of " << k_w * k_h << " pixels differ";
    EXPECT_EQ(pixel(30, 20), 0xff3080f0u);  // inside the round rectangle
}

}  // namespace
