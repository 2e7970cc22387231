// What a refusing operation fills: four heap texts, each absent until set.
// It lives here, below every layer, because the scene model's name checks
// and file readers refuse with it as well as the commands do.
#pragma once
#include "core/memory.h"

struct Refusal {
    char* code;     // snake_case word programs test, such as "bad_name"
    char* message;  // a plain sentence saying what is wrong
    char* path;     // the path of the node concerned, when there is one
    char* fix;      // a sentence saying what to do instead
};

// Frees all four texts, then sets `message` to the formatted text and the
// other three to copies of the given texts (absent stays absent).
void refusal_set(Refusal* refusal, const char* code, const char* path, const char* fix,
                 const char* fmt, ...) QOR_PRINTF(5, 6);
// Frees all four texts and leaves them absent. Harmless on an empty one.
void refusal_clear(Refusal* refusal);
