// A parsed response line for tests, freed with its holder.
#pragma once
#include <string>

#include "core/memory.h"
#include "json/json.h"

// Owns the tree json_parse returns and frees it when destroyed; copying is deleted, so each parse
// is freed by its one holder only.
struct Json {
    JsonValue* value = nullptr;
    explicit Json(const std::string& text) {
        char* error = nullptr;
        value = json_parse(text.data(), text.size(), &error);
        mem_release(error);
    }
    ~Json() { json_free(value); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    // A null value, which is what json_parse returned, makes get answer null, so ok() is false and
    // code() and message() are empty.
    const JsonValue* get(const char* key) const { return value ? json_get(value, key) : nullptr; }
    const JsonValue* result() const { return get("result"); }
    bool ok() const {
        const JsonValue* v = get("ok");
        // Only a boolean set to true counts: a missing key, another kind, or false gives false.
        return v && v->kind == JSON_BOOL && v->flag;
    }
    std::string code() const { return error_text("code"); }
    std::string message() const { return error_text("message"); }

private:
    std::string error_text(const char* key) const {
        const JsonValue* error = get("error");
        const char* text = error ? json_get_string(error, key) : nullptr;
        return text ? text : "";
    }
};
