// What the picture tests of every system share: the shell's screenshot
// requests for files in a temporary folder, and PNGs and folders read back.
#pragma once
#include "tests/shell_fixture.h"
#include "tests/test_temp_dir.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace shell_picture {

const uint32_t k_black = 0xFF000000;
const uint32_t k_title_bar = 0xFF171717;

// A PNG file read back as RGBA pixels.
struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* pixels = nullptr;  // null when the file couldn't be read
    explicit Png(const std::string& path) {
        if (test_png_read(path, &width, &height, &rgba)) pixels = rgba.data();
    }
    Png(const Png&) = delete;  // `pixels` points into this one's own bytes
    Png& operator=(const Png&) = delete;
    uint32_t at(int x, int y) const {
        uint32_t v;
        memcpy(&v, pixels + 4 * ((size_t)y * width + x), 4);
        return v;
    }
};

// The names in a folder, sorted, space-separated.
inline std::string folder_names(const std::string& path) {
    std::string out;
    for (const std::string& name : test_dir_names(path)) out += (out.empty() ? "" : " ") + name;
    return out;
}

class ShellPictureTest : public ShellTest {
protected:
    TempDir dir{"qor-shell-picture"};

    // A screenshot request for `name` in the temp folder with extra args.
    std::string shot(const std::string& name, const std::string& more = "") {
        return R"({"op":"screenshot","args":{"file":")" + dir.file(name) + "\"" + more + "}}";
    }
    std::string shot_result(const std::string& name, int width, int height) {
        return "{\"file\":\"" + dir.file(name) + "\",\"width\":" + std::to_string(width) +
               ",\"height\":" + std::to_string(height) + "}";
    }
    void frame(int32_t width, int32_t height) {
        InputState blank = input_blank();
        shell_frame(shell, &blank, width, height);
    }
};

}  // namespace shell_picture
