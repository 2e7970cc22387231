// What every request-line fuzz target checks of an answer: one line of JSON
// that opens with "ok" as a boolean. Aborts (the fuzzer's crash) otherwise.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory.h"
#include "json/json.h"

static void check_response(const char* text) {
    if (!text) abort();
    if (strchr(text, '\n') || strchr(text, '\r')) {
        fprintf(stderr, "a response holds a line break: %s\n", text);
        abort();
    }
    char* error = nullptr;
    JsonValue* response = json_parse(text, strlen(text), &error);
    if (!response || response->kind != JSON_OBJECT || response->count < 1 || strcmp(response->keys[0], "ok") != 0 ||
        response->items[0]->kind != JSON_BOOL) {
        fprintf(stderr, "not a response: %s (%s)\n", text, error ? error : "");
        abort();
    }
    mem_release(error);
    json_free(response);
}
