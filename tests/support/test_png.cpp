// PNG files read back by an outside reader (stb_image), compiled here and
// private to this file, so every system's tests read pictures the same way.
#include "tests/support/test_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <string.h>

bool test_png_read(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba) {
    int channels = 0;
    uint8_t* pixels = stbi_load(path.c_str(), width, height, &channels, 4);
    if (!pixels) {
        *width = *height = 0;
        rgba->clear();
        return false;
    }
    rgba->assign(pixels, pixels + (size_t)*width * (size_t)*height * 4);
    stbi_image_free(pixels);
    return true;
}
