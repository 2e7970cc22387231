// What `ops` shows of one command, in a short form a test can pin: the
// flags and each input's name, kind and whether it is required. The docs are
// checked against the command's own record rather than copied into tests.
#pragma once
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "command/command.h"

// One input as the view shows it: "name:kind", then ":required", the bounds
// as ":low..high" (either side may be missing), ":alt N" for a command's
// alternative N, and a list's items as ":items(...)".
inline std::string ops_view_input(const JsonValue* input) {
    auto number = [](const JsonValue* value) {
        char text[64];
        snprintf(text, sizeof text, "%.15g", value->number);
        return std::string(text);
    };
    std::string view = std::string(json_get_string(input, "name")) + ":" + json_get_string(input, "kind") +
                       (json_get_bool(input, "required") ? ":required" : "");
    const JsonValue* low = json_get(input, "min");
    const JsonValue* high = json_get(input, "max");
    if (low || high) view += ":" + (low ? number(low) : "") + ".." + (high ? number(high) : "");
    if (const JsonValue* items = json_get(input, "items")) {
        view += ":items(";
        for (int32_t i = 0; i < items->count; i++) view += (i ? ", " : "") + ops_view_input(items->items[i]);
        view += ")";
    }
    return view;
}

// "edits; path:string, parent:string:required" for one entry of an ops
// result, after checking every doc it shows against `record` (batch's
// own says which commands it takes after its record's, so it is left to the
// tests of batch). Alternatives show as "one of (type) (scene)" at the end.
inline std::string ops_view(const JsonValue* entry, const OpSpec& record) {
    EXPECT_STREQ(json_get_string(entry, "name"), record.name);
    if (record.run != op_spec_batch.run) {
        EXPECT_STREQ(json_get_string(entry, "doc"), record.doc);
    }
    std::string view = json_get_bool(entry, "edits") ? "edits;" : "-;";
    const JsonValue* inputs = json_get(entry, "input");
    if (!inputs || inputs->kind != JSON_LIST) return view + " (no input list)";
    for (int32_t i = 0; i < inputs->count; i++) {
        const JsonValue* input = inputs->items[i];
        EXPECT_LT(i, OP_MAX_INPUTS);
        if (i < OP_MAX_INPUTS) {
            EXPECT_STREQ(json_get_string(input, "doc"), record.input[i].doc) << record.name;
        }
        view += std::string(i ? ", " : " ") + ops_view_input(input);
    }
    if (const JsonValue* one_of = json_get(entry, "one_of")) {
        view += "; one of";
        for (int32_t i = 0; i < one_of->count; i++) {
            view += " (";
            for (int32_t k = 0; k < one_of->items[i]->count; k++)
                view += std::string(k ? " " : "") + one_of->items[i]->items[k]->text;
            view += ")";
        }
    }
    return view;
}

// What a host is told of the command beside its inputs: "title; read_only
// writes_files destructive idempotent batch", each flag only when true.
inline std::string ops_traits(const JsonValue* entry) {
    const char* title = json_get_string(entry, "title");
    std::string view = title ? title : "(no title)";
    view += ";";
    for (const char* flag : {"read_only", "writes_files", "destructive", "idempotent", "batch"}) {
        if (json_get_bool(entry, flag)) view += std::string(" ") + flag;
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
