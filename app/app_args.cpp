// The command line: options read left to right into AppArgs; anything not
// understood refuses the whole line before anything is made.
#include "app/app.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

const char app_version_text[] = "0.1.0";

const char app_usage_text[] =
    "Quenby 0.1.0\n"
    "\n"
    "  Quenby                    open the app\n"
    "  Quenby --agent            open it, and take commands from `qor call` run in this folder\n"
    "  Quenby --serve            the same with no window\n"
    "  Quenby --shot file.png    write a picture of the app and exit\n"
    "      --size WIDTHxHEIGHT      the picture's size (default 1280x720)\n"
    "      --scale N                the display scale to draw it at (default 1)\n"
    "      --do '{\"op\":...}'        a command to run first; may be given several times\n"
    "  Quenby --version\n";

static constexpr float k_scale_min = 0.5f;
static constexpr float k_scale_max = 4.0f;

// One decimal integer as scanf's %d reads it (blanks skipped, then a sign and
// digits), except that a number past the int range reads as INT_MIN or
// INT_MAX instead of wrapping, so it is refused as out of range. Advances
// *text past it; false when there are no digits.
static bool app_read_int(const char** text, int32_t* out) {
    const char* p = *text;
    while (isspace((unsigned char)*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit((unsigned char)*p)) return false;
    int64_t value = 0;
    while (isdigit((unsigned char)*p)) {
        if (value <= (int64_t)INT_MAX + 1) value = value * 10 + (*p - '0');
        p++;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = (int32_t)value;
    *text = p;
    return true;
}

// "WIDTHxHEIGHT", each side in range; text after the height is ignored.
static bool app_read_size(const char* text, int32_t* out_width, int32_t* out_height) {
    int32_t width = 0, height = 0;
    if (!app_read_int(&text, &width) || *text++ != 'x' || !app_read_int(&text, &height)) return false;
    if (width < APP_PICTURE_MIN || width > APP_PICTURE_MAX) return false;
    if (height < APP_PICTURE_MIN || height > APP_PICTURE_MAX) return false;
    *out_width = width;
    *out_height = height;
    return true;
}

// atof's reading (no number is 0), narrowed to a float and then checked, so
// a value that rounds to a bound counts as inside; NaN is outside.
static bool app_read_scale(const char* text, float* out) {
    float scale = (float)atof(text);
    if (!(scale >= k_scale_min && scale <= k_scale_max)) return false;
    *out = scale;
    return true;
}

AppArgsResult app_args_parse(int argc, const char* const* argv, AppArgs* out) {
    memset(out, 0, sizeof *out);
    out->width = 1280;
    out->height = 720;
    out->scale = 1.0f;
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(word, "--version") == 0) {
            out->version = true;
            return APP_ARGS_VERSION;
        } else if (strcmp(word, "--agent") == 0) {
            out->agent = true;
        } else if (strcmp(word, "--serve") == 0) {
            out->serve = true;
        } else if (strcmp(word, "--shot") == 0 && next) {
            out->shot = next;
            i++;
        } else if (strcmp(word, "--size") == 0 && next) {
            if (!app_read_size(next, &out->width, &out->height)) return APP_ARGS_REFUSED;
            i++;
        } else if (strcmp(word, "--scale") == 0 && next) {
            if (!app_read_scale(next, &out->scale)) return APP_ARGS_REFUSED;
            i++;
        } else if (strcmp(word, "--do") == 0 && next && out->request_count < APP_MAX_REQUESTS) {
            out->requests[out->request_count++] = next;
            i++;
        } else {
            return APP_ARGS_REFUSED;
        }
    }
    if (out->serve) out->agent = true;
    return APP_ARGS_RUN;
}
