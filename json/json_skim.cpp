// Finding one member of a top-level object without building any value: a
// single pass over the bytes with a depth count, so its cost is the line's
// length and nothing more, however the line is shaped.
#include "json/json.h"

#include <string.h>

static bool json_skim_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static size_t json_skim_blanks(const char* text, size_t length, size_t at) {
    while (at < length && json_skim_blank(text[at])) at++;
    return at;
}

// `at` is just past an opening quote; gives the index of the closing quote,
// or `length` when the text ends first.
static size_t json_skim_string_end(const char* text, size_t length, size_t at) {
    while (at < length) {
        const char* quote = (const char*)memchr(text + at, '"', length - at);
        if (!quote) return length;
        size_t q = (size_t)(quote - text);
        // A quote behind an odd run of backslashes is part of the string.
        size_t slashes = 0;
        while (q - slashes > at && text[q - slashes - 1] == '\\') slashes++;
        if (slashes % 2 == 0) return q;
        at = q + 1;
    }
    return length;
}

// Steps over one value starting at `at`; gives the index just past it, or
// `length` when the text ends inside it (*out_cut set).
static size_t json_skim_value(const char* text, size_t length, size_t at, bool* out_cut) {
    *out_cut = false;
    if (at >= length) {
        *out_cut = true;
        return length;
    }
    char c = text[at];
    if (c == '"') {
        size_t end = json_skim_string_end(text, length, at + 1);
        if (end >= length) *out_cut = true;
        return end >= length ? length : end + 1;
    }
    if (c == '{' || c == '[') {
        // Brackets are counted, not matched by kind: the full reader judges
        // the shape; this pass only has to find where the value ends.
        size_t depth = 0;
        while (at < length) {
            char d = text[at];
            if (d == '"') {
                at = json_skim_string_end(text, length, at + 1);
                if (at >= length) break;
            } else if (d == '{' || d == '[') {
                depth++;
            } else if (d == '}' || d == ']') {
                if (--depth == 0) return at + 1;
            }
            at++;
        }
        *out_cut = true;
        return length;
    }
    // A number or a literal runs to the next separator.
    while (at < length && text[at] != ',' && text[at] != '}' && text[at] != ']' && !json_skim_blank(text[at])) at++;
    if (at >= length) *out_cut = true;
    return at;
}

JsonSkim json_skim_member(const char* text, size_t length, const char* key, size_t* out_start, size_t* out_end) {
    size_t key_length = strlen(key);
    size_t at = json_skim_blanks(text, length, 0);
    if (at >= length) return JSON_SKIM_CUT;
    if (text[at] != '{') return JSON_SKIM_NOT_OBJECT;
    at++;
    for (;;) {
        at = json_skim_blanks(text, length, at);
        if (at >= length) return JSON_SKIM_CUT;
        if (text[at] == '}') return JSON_SKIM_ABSENT;
        if (text[at] != '"') return JSON_SKIM_NOT_OBJECT;
        size_t name = at + 1;
        size_t name_end = json_skim_string_end(text, length, name);
        if (name_end >= length) return JSON_SKIM_CUT;
        at = json_skim_blanks(text, length, name_end + 1);
        if (at >= length) return JSON_SKIM_CUT;
        if (text[at] != ':') return JSON_SKIM_NOT_OBJECT;
        size_t start = json_skim_blanks(text, length, at + 1);
        bool cut = false;
        size_t end = json_skim_value(text, length, start, &cut);
        if (cut) return JSON_SKIM_CUT;
        if (name_end - name == key_length && memcmp(text + name, key, key_length) == 0) {
            *out_start = start;
            *out_end = end;
            return JSON_SKIM_FOUND;
        }
        at = json_skim_blanks(text, length, end);
        if (at >= length) return JSON_SKIM_CUT;
        if (text[at] == '}') return JSON_SKIM_ABSENT;
        if (text[at] != ',') return JSON_SKIM_NOT_OBJECT;
        at++;
    }
}
