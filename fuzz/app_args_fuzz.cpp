// Arbitrary bytes as Quenby's command line (arguments split at NUL bytes).
// Whatever it is, the reader either refuses it or gives settings inside
// their ranges; every request it keeps is an argument that followed --do;
// a size it accepts is the one scanf's "%dx%d" reads. The --do texts
// themselves are request lines, fuzzed by shell_run_line_fuzz.
#include "app/app.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArgv line("Quenby", data, size);
    const std::vector<const char*>& argv = line.argv;
    int argc = line.argc();

    AppArgs args;
    AppArgsResult result = app_args_parse(argc, argv.data(), &args);
    if (result == APP_ARGS_REFUSED) return 0;
    if (result == APP_ARGS_VERSION) {
        bool named = false;
        for (int i = 1; i < argc; i++) named |= strcmp(argv[i], "--version") == 0;
        if (!named) abort();
        return 0;
    }
    if (result != APP_ARGS_RUN) abort();
    if (args.width < APP_PICTURE_MIN || args.width > APP_PICTURE_MAX) abort();
    if (args.height < APP_PICTURE_MIN || args.height > APP_PICTURE_MAX) abort();
    if (!(args.scale >= 0.5f && args.scale <= 4.0f)) abort();
    if (args.serve && !args.agent) abort();
    if (args.request_count < 0 || args.request_count > APP_MAX_REQUESTS) abort();
    // An accepted line reads one way: each option that takes an argument
    // takes the next word. Walk it again and hold the settings against it.
    std::vector<const char*> requests;
    const char* shot = nullptr;
    const char* size_text = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        bool takes = !strcmp(w, "--shot") || !strcmp(w, "--size") || !strcmp(w, "--scale") || !strcmp(w, "--do");
        if (!takes) continue;
        if (i + 1 >= argc) abort();  // accepted without its argument
        if (!strcmp(w, "--do")) requests.push_back(argv[i + 1]);
        if (!strcmp(w, "--shot")) shot = argv[i + 1];
        if (!strcmp(w, "--size")) size_text = argv[i + 1];
        i++;
    }
    if ((int32_t)requests.size() != args.request_count) abort();
    for (int32_t r = 0; r < args.request_count; r++)
        if (args.requests[r] != requests[(size_t)r]) abort();
    if (args.shot != shot) abort();
    if (size_text) {
        int w = 0, h = 0;
        if (sscanf(size_text, "%dx%d", &w, &h) != 2 || w != args.width || h != args.height) abort();
    } else if (args.width != 1280 || args.height != 720) {
        abort();
    }
    return 0;
}
