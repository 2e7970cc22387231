// Arbitrary request lines into the app session with the shell in it. Every
// answer must be one compact JSON object with "ok"; the windows must keep
// their rules (at most one per app, stamps distinct and below next_stamp,
// no more than 16); a refused shell command must leave the windows as they
// were; and the session and shell must free everything they made.
//
// screenshot writes only bare file names, so only into the scratch folder
// this target works in, and draws at most 128 by 128 pixels: larger pictures
// are refused before drawing (sizes out of range still reach the command's
// own check). A picture builds the fonts and icons afresh for each input,
// which keeps the rate down but inside the run's 10 s timeout.
//
// batch is left out of the "no trace" check: it makes the scene
// all-or-nothing, but the windows its earlier steps changed stay changed.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "editor/editor.h"
#include "shell/shell.h"
#include "fuzz/fuzz_response.h"

static constexpr double k_fuzz_picture_pixels = 128.0 * 128.0;
static constexpr size_t k_fuzz_file_name_max = 64;
// What screenshot falls back to before any frame (no frame runs here).
static constexpr double k_default_width = 1280, k_default_height = 720;

static char* g_scratch = nullptr;

// Screenshots write only files here, and only by bare names.
static void remove_scratch(void) {
    int32_t count = 0;
    char** names = dir_list(g_scratch, nullptr, &count);
    for (int32_t i = 0; i < count; i++) {
        char* file = text_printf("%s/%s", g_scratch, names[i]);
        file_delete(file);
        mem_release(file);
    }
    dir_list_free(names, count);
    dir_delete(g_scratch);
    mem_release(g_scratch);
    g_scratch = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_scratch = dir_make_temp("qor-shell-fuzz");
    if (!g_scratch || !cwd_change(g_scratch)) {
        fprintf(stderr, "shell_run_line_fuzz: no scratch folder\n");
        abort();
    }
    atexit(remove_scratch);
    return 0;
}

static OpRun g_screenshot = nullptr;

static double side_of(const JsonValue* args, const char* key, double fallback) {
    const JsonValue* value = json_get(args, key);
    return value ? trunc(value->number) : fallback;
}

// screenshot, kept to small pictures of bare names in the scratch folder.
static JsonValue* guarded_screenshot(Session* s, const JsonValue* args, Refusal* r, void* user) {
    const char* file = json_get_string(args, "file");
    bool bare = file && file[0] && file[0] != '.' && !strchr(file, '/') && !strchr(file, '\\') &&
                strlen(file) <= k_fuzz_file_name_max;
    double width = side_of(args, "width", k_default_width), height = side_of(args, "height", k_default_height);
    bool drawable = width >= 16 && width <= 8192 && height >= 16 && height <= 8192;
    if (!bare || (drawable && width * height > k_fuzz_picture_pixels)) {
        refusal_set(r, "fuzz_guard", nullptr, nullptr, "Only small pictures with a bare file name here.");
        return nullptr;
    }
    return g_screenshot(s, args, r, user);
}

// The windows as a comparable record.
struct Windows {
    ShellWindow windows[SHELL_MAX_WINDOWS];
    int32_t count, next_stamp;
};

static Windows windows_of(const ShellState* shell) {
    Windows w;
    memcpy(w.windows, shell->windows, sizeof w.windows);
    w.count = shell->window_count;
    w.next_stamp = shell->next_stamp;
    return w;
}

// Field by field: a window's padding bytes are not part of it.
static bool same_windows(const Windows& a, const Windows& b) {
    if (a.count != b.count || a.next_stamp != b.next_stamp) return false;
    for (int32_t i = 0; i < a.count; i++) {
        const ShellWindow &x = a.windows[i], &y = b.windows[i];
        if (x.app != y.app || x.stamp != y.stamp || x.x != y.x || x.y != y.y || x.width != y.width ||
            x.height != y.height || x.minimized != y.minimized || x.maximized != y.maximized)
            return false;
    }
    return true;
}

static void check_windows(const ShellState* shell, const char* response) {
    bool good = shell->window_count >= 0 && shell->window_count <= SHELL_MAX_WINDOWS;
    for (int32_t i = 0; good && i < shell->window_count; i++) {
        const ShellWindow* w = &shell->windows[i];
        good = w->app >= 0 && w->app < SHELL_APP_COUNT && w->stamp >= 0 && w->stamp < shell->next_stamp &&
               w->width >= 200 && w->height >= 150;
        for (int32_t j = 0; good && j < i; j++)
            good = shell->windows[j].app != w->app && shell->windows[j].stamp != w->stamp;
    }
    if (!good) {
        fprintf(stderr, "the windows broke their rules after: %s\n", response);
        abort();
    }
}

// Whether the line is a request for batch (whose refusals may leave traces).
static bool is_batch(const char* line, size_t length) {
    JsonValue* request = json_parse(line, length, nullptr);
    bool batch = text_same(json_get_string(request, "op"), "batch");
    json_free(request);
    return batch;
}

// Each line of the input is one request to the same session, so sequences
// (open, minimize, place, close...) are reached too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    int64_t live = mem_live_blocks();
    Session* s = session_new_app();
    ShellState* shell = shell_create(s);
    OpSpec screenshot = *session_find_op(s, "screenshot");
    g_screenshot = screenshot.run;
    screenshot.run = guarded_screenshot;
    session_unregister(s, "screenshot");
    session_register(s, &screenshot);

    const char* text = (const char*)data;
    size_t start = 0;
    int lines = 0;
    while (start <= size && lines < 32) {
        size_t end = start;
        while (end < size && text[end] != '\n') end++;
        Windows before = windows_of(shell);
        char* out = session_run_line(s, "fuzz", text + start, end - start);
        check_response(out);
        check_windows(shell, out);
        if (strncmp(out, "{\"ok\":false", 11) == 0 && !same_windows(before, windows_of(shell)) &&
            !is_batch(text + start, end - start)) {
            fprintf(stderr, "a refusal changed the windows: %s\n", out);
            abort();
        }
        mem_release(out);
        lines++;
        start = end + 1;
    }
    shell_free(shell);
    session_free(s);
    if (mem_live_blocks() != live) {
        fprintf(stderr, "blocks left alive: %lld\n", (long long)(mem_live_blocks() - live));
        abort();
    }
    return 0;
}
