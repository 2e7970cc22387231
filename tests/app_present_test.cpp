// How a frame reaches the window: which renderers have a GPU behind them,
// the way each gets, and the rasterizer's way through SDL's software
// renderer into a surface in memory (no window, no display).
#include <gtest/gtest.h>

#include "app/app_internal.h"
#include "draw/raster.h"
#include "draw/texture.h"

#include <vector>

namespace {

// Known software rasterizer names count as software and hardware names don't. An empty or absent
// string counts as hardware.
TEST(PresentChoice, SoftwareOpenGLIsToldApartByItsRendererString) {
    struct Case {
        const char* gl_renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 SWRAST", true},
        {"GDI Generic", true},  // Windows' own OpenGL 1.1
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"Apple M1", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_gl_is_software(c.gl_renderer), c.software) << (c.gl_renderer ? c.gl_renderer : "(absent)");
}

// Only "software", a GL renderer whose string names a software rasterizer, and an absent renderer
// have no GPU. With no forced way, a GPU means replay and no GPU means raster.
TEST(PresentChoice, AGpuIsBehindEveryRendererButSoftwareOnesAndTheWayFollows) {
    struct Case {
        const char* renderer;
        const char* gl_renderer;
        bool gpu;
    };
    const Case cases[] = {
        {"software", nullptr, false},
        {"opengl", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {"opengles2", "softpipe", false},
        {"opengl", "NVIDIA GeForce RTX 3060/PCIe/SSE2", true},
        {"opengl", nullptr, true},  // a string that couldn't be read: as today, trusted
        {"direct3d11", nullptr, true},
        {"direct3d", nullptr, true},
        {"metal", nullptr, true},
        {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer ? c.renderer : "(absent)") + " / " +
                     (c.gl_renderer ? c.gl_renderer : "(absent)"));
        bool gpu = app_renderer_has_gpu(c.renderer, c.gl_renderer);
        EXPECT_EQ(gpu, c.gpu);
        EXPECT_EQ(app_present_way(nullptr, gpu), gpu ? APP_PRESENT_REPLAY : APP_PRESENT_RASTER);
    }
}

// Only an exact "raster" or "replay" forces a way. "gpu", "raster " with a trailing space and the
// empty string all fall back to the GPU choice.
TEST(PresentChoice, TheEnvironmentForcesAWayWhenItNamesOne) {
    struct Case {
        const char* forced;
        bool gpu;
        AppPresentWay way;
    };
    const Case cases[] = {
        {"raster", true, APP_PRESENT_RASTER},  {"replay", false, APP_PRESENT_REPLAY},
        {"", true, APP_PRESENT_REPLAY},        {"", false, APP_PRESENT_RASTER},
        {"gpu", false, APP_PRESENT_RASTER},    {"raster ", true, APP_PRESENT_REPLAY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_present_way(c.forced, c.gpu), c.way) << "'" << c.forced << "', gpu " << c.gpu;
}

// The rasterizer's way on a software renderer drawing into a surface.
class Present : public ::testing::Test {
protected:
    static constexpr int32_t k_w = 96, k_h = 64;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    AppPresenter presenter = {};
    DrawList list = {};

    void SetUp() override {
        // RGBA32 keeps the surface's bytes in R, G, B, A order, the layout raster_draw_list
        // writes, so the two can be compared byte for byte.
        surface = SDL_CreateRGBSurfaceWithFormat(0, k_w, k_h, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        // Forces the raster way whatever the software renderer would otherwise choose.
        presenter.way = APP_PRESENT_RASTER;
        draw_begin(&list, k_w, k_h);
    }
    // The presenter and the SDL textures are released before the renderer that made them is
    // destroyed, and the CPU textures last.
    void TearDown() override {
        app_presenter_free(&presenter);
        app_release_textures();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
        draw_free(&list);
        textures_free();
    }
    // Copies row by row, because the surface's pitch can be wider than 96 * 4 bytes.
    std::vector<uint8_t> shown() {
        std::vector<uint8_t> out((size_t)k_w * k_h * 4);
        for (int32_t y = 0; y < k_h; y++)
            memcpy(&out[(size_t)y * k_w * 4], (const uint8_t*)surface->pixels + (size_t)y * surface->pitch,
                   (size_t)k_w * 4);
        return out;
    }
};

// Every byte as a picture has it: blends, textures, clips and the clear.
TEST_F(Present, TheWindowGetsExactlyThePicturesBytes) {
    std::vector<uint8_t> texels(4 * 4 * 4);
    // Bytes follow i * 37 + 11 mod 256 (11, 48, 85, ...), so a texel misplaced or misread changes
    // the result.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = (uint8_t)(i * 37 + 11);
    int32_t id = texture_create(4, 4, texels.data());
    ASSERT_GT(id, 0);
    draw_round_rect(&list, 4, 4, 60, 40, 12, 0xff3080f0u);
    draw_circle(&list, 70, 40, 20, 0xc0f0f0f0u);
    draw_line(&list, 2, 60, 90, 3, 3, 0x8020c020u);
    draw_push_clip(&list, 10, 10, 30, 30);
    draw_image(&list, id, 5, 5, 50, 50, 0xe0ffffffu);
    draw_pop_clip(&list);
    const uint32_t clear = 0x00402010u;  // its alpha is ignored: the clear is opaque

    for (int round = 0; round < 2; round++) {  // the second frame reuses the texture
        app_present(&presenter, renderer, &list, clear);
        SDL_RenderPresent(renderer);
        EXPECT_EQ(presenter.way, APP_PRESENT_RASTER);
        // The presenter records the size it last presented at.
        EXPECT_EQ(presenter.width, k_w);
        EXPECT_EQ(presenter.height, k_h);
        std::vector<uint8_t> picture((size_t)k_w * k_h * 4);
        // The expected picture starts as the clear colour: 0x00402010 becomes bytes 10 20 40, with
        // alpha forced to ff.
        for (size_t i = 0; i < picture.size(); i += 4) memcpy(&picture[i], "\x10\x20\x40\xff", 4);
        raster_draw_list(&list, picture.data(), k_w, k_h);
        // The whole window has to equal the rasterizer's output exactly, not just come close.
        EXPECT_TRUE(shown() == picture) << "round " << round;
        // The second round rebuilds the list with one translucent rectangle, presented through
        // what the first round kept.
        draw_begin(&list, k_w, k_h);
        draw_rect(&list, 20, 20, 10, 10, 0x80ffffffu);
    }
}

}  // namespace
