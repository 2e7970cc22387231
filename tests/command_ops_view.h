// What `ops` shows of one command, in a short form a test can pin: the
// flags and each input's name, kind and whether it is required. The docs are
// checked against the command's own record rather than copied into tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "command/command.h"

// "edits; path:string, parent:string:required" for one entry of an ops
// result, after checking every doc it shows against `record`.
inline std::string ops_view(const JsonValue* entry, const OpSpec& record) {
    EXPECT_STREQ(json_get_string(entry, "name"), record.name);
    EXPECT_STREQ(json_get_string(entry, "doc"), record.doc);
    std::string view = json_get_bool(entry, "edits") ? "edits;" : "-;";
    const JsonValue* inputs = json_get(entry, "input");
    if (!inputs || inputs->kind != JSON_LIST) return view + " (no input list)";
    for (int32_t i = 0; i < inputs->count; i++) {
        const JsonValue* input = inputs->items[i];
        EXPECT_LT(i, OP_MAX_INPUTS);
        if (i < OP_MAX_INPUTS) {
            EXPECT_STREQ(json_get_string(input, "doc"), record.input[i].doc) << record.name;
        }
        view += std::string(i ? ", " : " ") + json_get_string(input, "name") + ":" + json_get_string(input, "kind") +
                (json_get_bool(input, "required") ? ":required" : "");
    }
    return view;
}

// The one entry `ops` with {"op": name} gives, parsed from a response line;
// the caller frees it.
inline JsonValue* ops_entry(const std::string& response) {
    JsonValue* parsed = json_parse(response.data(), response.size(), nullptr);
    const JsonValue* ops = json_get(json_get(parsed, "result"), "ops");
    JsonValue* entry = ops && ops->kind == JSON_LIST && ops->count == 1 ? json_copy(ops->items[0]) : nullptr;
    json_free(parsed);
    EXPECT_NE(entry, nullptr) << response;
    return entry;
}
