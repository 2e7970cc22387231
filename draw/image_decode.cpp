// PNG and JPEG files to pixels, through stb_image behind a guard of ours.
#include "core/memory.h"
#include "draw/image_internal.h"

// stb_image compiled here, private to this file, with only the two formats we
// read and every allocation through our wrappers (so leaks show in the live
// block count and running out ends the program the usual way).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS TEXTURE_SIDE_MAX
#define STBI_MALLOC(size) mem_zalloc(size)
#define STBI_REALLOC(block, size) mem_resize(block, size)
#define STBI_FREE(block) mem_release(block)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------------------
// A guard for the JPEG reader. The stb_image we build on (2.27) trusts a
// Huffman table's 16 code counts: their sum may reach 4080 while the tables
// hold 256 codes, so a crafted DHT segment writes past them (2.28 refuses
// sums over 256). Before stb_image sees the bytes, this walks the markers
// the way it does and refuses any DHT table it would read with such a sum.
// Where the two walks could part, stb_image has already refused the file.

static uint32_t jpeg_byte(const uint8_t* bytes, size_t length, size_t at) {
    return at < length ? bytes[at] : 0;  // stb_image reads 0 past the end
}

// Whether the DHT segment whose length field is at `at` holds only tables of
// at most 256 codes, read as stb_image reads them.
static bool jpeg_dht_fits(const uint8_t* bytes, size_t length, size_t at) {
    int64_t left = (int64_t)((jpeg_byte(bytes, length, at) << 8) | jpeg_byte(bytes, length, at + 1)) - 2;
    size_t p = at + 2;
    while (left > 0) {
        uint32_t q = jpeg_byte(bytes, length, p++);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // refused by stb_image itself
        uint32_t codes = 0;
        for (int i = 0; i < 16; i++) codes += jpeg_byte(bytes, length, p++);
        if (codes > 256) return false;
        p += codes;
        left -= 17 + (int64_t)codes;
    }
    return true;
}

static bool jpeg_huffman_tables_fit(const uint8_t* bytes, size_t length) {
    size_t pos = 0;
    if (length == 0 || bytes[0] != 0xFF) return true;  // no JPEG start: not read as one
    while (pos < length && bytes[pos] == 0xFF) pos++;
    if (jpeg_byte(bytes, length, pos) != 0xD8) return true;
    pos++;
    while (pos < length) {
        // stb_image skips stray bytes to the next 0xFF, then a run of them.
        while (pos < length && bytes[pos] != 0xFF) pos++;
        while (pos < length && bytes[pos] == 0xFF) pos++;
        if (pos >= length) return true;
        uint32_t marker = bytes[pos++];
        if (marker == 0xD9) return true;  // end of image: nothing after it is read
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        size_t segment = (jpeg_byte(bytes, length, pos) << 8) | jpeg_byte(bytes, length, pos + 1);
        if (marker == 0xC4 && !jpeg_dht_fits(bytes, length, pos)) return false;
        if (segment < 2) return true;  // every reader of such a segment refuses it
        pos += segment;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker: 0xFF 0x00 is a stuffed
            // byte and restart markers sit inside the data.
            while (pos < length) {
                if (bytes[pos] != 0xFF) {
                    pos++;
                    continue;
                }
                size_t next = pos + 1;
                while (next < length && bytes[next] == 0xFF) next++;
                if (next < length && bytes[next] != 0 && !(bytes[next] >= 0xD0 && bytes[next] <= 0xD7)) break;
                pos = next + 1;
            }
        }
    }
    return true;
}

bool image_decode(const uint8_t* bytes, size_t length, RgbaImage* out) {
    // stb_image reads lengths as int; anything that large is no image of ours.
    if (!bytes || length == 0 || length > (size_t)INT32_MAX) return false;
    if (!jpeg_huffman_tables_fit(bytes, length)) return false;
    int w = 0, h = 0, channels = 0;
    // The header's size is checked before any pixel memory is asked for, so
    // a few bytes declaring a huge picture cost nothing.
    if (!stbi_info_from_memory(bytes, (int)length, &w, &h, &channels)) return false;
    if (!texture_size_allowed(w, h)) return false;
    uint8_t* pixels = stbi_load_from_memory(bytes, (int)length, &w, &h, &channels, 4);
    if (!pixels) return false;
    if (!texture_size_allowed(w, h)) {  // the header read twice should agree; be sure
        stbi_image_free(pixels);
        return false;
    }
    *out = RgbaImage{w, h, pixels};
    return true;
}
