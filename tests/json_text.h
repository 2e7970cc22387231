// A value as the compact JSON writer writes it, as a std::string, for tests
// of every layer that compare written JSON.
#pragma once
#include <string>

#include "json/json.h"

inline std::string json_text(const JsonValue* value) {
    char* text = json_write(value);
    std::string out = text ? text : "";
    mem_release(text);
    return out;
}

// A text written as a JSON string, quotes and escapes included.
inline std::string json_quoted(const std::string& text) {
    JsonValue* value = json_new_string(text.c_str());
    std::string out = json_text(value);
    json_free(value);
    return out;
}
