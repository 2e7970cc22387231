// qor mcp: tool results made from the session's answers: text bounded for a
// model's context, pictures inline. Plain JSON building: nothing here reaches
// a session.
#include "tools/qor/mcp/mcp_internal.h"

#include "command/command.h"
#include "core/files.h"
#include "json/json.h"

#include <string.h>

// Text content past this many bytes is cut: an agent's context is small,
// and a whole tree of a big scene is rarely what it wanted.
static constexpr size_t k_mcp_text_limit = 100000;
// A picture file past this is not sent (base64 makes it a third larger);
// the note asks for a smaller one instead.
static constexpr size_t k_mcp_image_limit = 8u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Tool results

// Appends a plain text (a message, not an answer's JSON), cut at the last
// whole line within k_mcp_text_limit with a note when it is longer. True
// when it was cut.
static bool mcp_cut_text(const char* text, size_t length, StrBuf* out) {
    if (length <= k_mcp_text_limit) {
        strbuf_append_bytes(out, text, length);
        return false;
    }
    size_t keep = k_mcp_text_limit;
    while (keep > 0 && text[keep - 1] != '\n') keep--;
    // One line longer than the limit: cut inside it, never inside a character.
    if (keep == 0) keep = text_utf8_cut(text, length, k_mcp_text_limit);
    size_t lines = 0, kept_lines = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '\n') continue;
        lines++;
        if (i < keep) kept_lines++;
    }
    if (length > 0 && text[length - 1] != '\n') lines++;
    strbuf_append_bytes(out, text, keep);
    if (keep > 0 && text[keep - 1] != '\n') strbuf_append_char(out, '\n');
    strbuf_printf(out,
                  "[Cut here: the answer was %zu bytes in %zu lines, and only the first %zu bytes (%zu whole lines) "
                  "are shown.]",
                  length, lines, keep, kept_lines);
    return true;
}

JsonValue* mcp_text_item(const char* text, size_t length, bool* out_cut) {
    StrBuf bounded = {};
    bool cut = mcp_cut_text(text, length, &bounded);
    if (out_cut) *out_cut = cut;
    JsonValue* item = json_new_object();
    json_set_string(item, "type", "text");
    json_set_string(item, "text", bounded.data ? bounded.data : "");
    strbuf_release(&bounded);
    return item;
}

// A tool error: one text, isError true.
JsonValue* mcp_tool_error(const char* text) {
    JsonValue* result = json_new_object();
    JsonValue* content = json_new_list();
    json_push(content, mcp_text_item(text, strlen(text), nullptr));
    json_set(result, "content", content);
    json_set_bool(result, "isError", true);
    return result;
}

static const char k_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void mcp_base64(const unsigned char* bytes, size_t count, StrBuf* out) {
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
        char quad[4] = {k_base64[v >> 18], k_base64[(v >> 12) & 63], k_base64[(v >> 6) & 63], k_base64[v & 63]};
        strbuf_append_bytes(out, quad, 4);
    }
    size_t rest = count - i;
    if (rest == 0) return;
    uint32_t v = (uint32_t)bytes[i] << 16;
    if (rest == 2) v |= (uint32_t)bytes[i + 1] << 8;
    char quad[4] = {k_base64[v >> 18], k_base64[(v >> 12) & 63], rest == 2 ? k_base64[(v >> 6) & 63] : '=', '='};
    strbuf_append_bytes(out, quad, 4);
}

char* mcp_picture_path(const char* folder, const JsonValue* response) {
    const char* file = json_get_string(json_get(response, "result"), "file");
    if (!file || !file[0]) return nullptr;
    // Absolute: from the root, or from a drive as a Windows session names it.
    bool absolute = file[0] == '/' || file[0] == '\\' ||
                    (((file[0] | 0x20) >= 'a' && (file[0] | 0x20) <= 'z') && file[1] == ':' &&
                     (file[2] == '/' || file[2] == '\\'));
    return absolute ? text_dup(file) : text_printf("%s/%s", folder, file);
}

// The picture at `path` as image content; a note instead when it can't be
// sent.
static void mcp_add_picture(JsonValue* content, const char* path) {
    size_t length = 0;
    char* error = nullptr;
    // Bounded, and only a regular file: the path comes from the session's
    // answer, and a pipe or a device there must not hold or flood the bridge.
    char* bytes = file_read_regular(path, k_mcp_image_limit, &length, &error);
    static const unsigned char k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    char* note = nullptr;
    if (!bytes) {
        // Past the limit the reader says so; the fix is a smaller picture.
        note = text_printf("The picture couldn't be read back from %s: %s. A picture over 8 MiB isn't sent: ask for "
                           "a smaller width and height.",
                           path, error ? error : "");
    } else if (length < 8 || memcmp(bytes, k_png_signature, 8) != 0) {
        note = text_printf("%s isn't a PNG file, so it isn't shown.", path);
    } else {
        StrBuf data = {};
        mcp_base64((const unsigned char*)bytes, length, &data);
        JsonValue* item = json_new_object();
        json_set_string(item, "type", "image");
        json_set_string(item, "data", data.data ? data.data : "");
        json_set_string(item, "mimeType", "image/png");
        json_push(content, item);
        strbuf_release(&data);
    }
    if (note) json_push(content, mcp_text_item(note, strlen(note), nullptr));
    mem_release(note);
    mem_release(error);
    mem_release(bytes);
}

void mcp_json_drop(JsonValue* object, const char* key) {
    for (int32_t i = 0; object && object->kind == JSON_OBJECT && i < object->count; i++) {
        if (strcmp(object->keys[i], key) != 0) continue;
        mem_release(object->keys[i]);
        json_free(object->items[i]);
        memmove(&object->keys[i], &object->keys[i + 1], sizeof(char*) * (size_t)(object->count - i - 1));
        memmove(&object->items[i], &object->items[i + 1], sizeof(JsonValue*) * (size_t)(object->count - i - 1));
        object->count--;
        return;
    }
}

// ---------------------------------------------------------------------------
// Cutting an answer to size

// What to ask instead when a command's answer was cut; the rest get the
// last entry's words.
struct McpCutAdvice {
    const char* op;
    const char* advice;
};

static const McpCutAdvice k_mcp_cut_advice[] = {
    {"tree", "tree with a path and a small depth, find with a pattern, or get for one node"},
    {"find", "find with a type, name or group that fewer nodes match, or tree with a path and a small depth"},
    {"get", "get for a node further down (tree with a path and a small depth shows which)"},
    {"text", "tree with a path and a small depth, or get for one node"},
    {"classes", "classes with class for one type"},
    {"ops", "ops with op for one command"},
    {"changes", "changes with since the last seq you have seen"},
    {k_wait_tool, "wait_for_changes with since the last seq you have seen, and ask more often"},
    {"batch", "fewer commands in each batch"},
    {nullptr, "narrower inputs, where the command takes any"},
};

static const char* mcp_cut_advice(const char* op) {
    const McpCutAdvice* entry = k_mcp_cut_advice;
    while (entry->op && !text_same(entry->op, op)) entry++;
    return entry->advice;
}

// Room kept for the note that says what was cut.
static constexpr size_t k_mcp_note_room = 2000;

static size_t mcp_json_size(const JsonValue* value) {
    StrBuf text = {};
    json_write_into(&text, value);
    size_t size = (size_t)text.length;
    strbuf_release(&text);
    return size;
}

// How many bytes of `text` fit in a JSON string of at most `budget` bytes,
// quotes and escapes counted; never inside a character.
static size_t mcp_string_fit(const char* text, size_t budget) {
    size_t used = 2, i = 0;
    for (; text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        size_t width = c == '"' || c == '\\' || c == '\t' || c == '\n' || c == '\r' ? 2 : c < 0x20 ? 6 : 1;
        if (used + width > budget) break;
        used += width;
    }
    return text_utf8_cut(text, strlen(text), i);
}

static void mcp_drop_items(JsonValue* list, int32_t keep) {
    for (int32_t i = keep; i < list->count; i++) {
        json_free(list->items[i]);
        list->items[i] = nullptr;
    }
    list->count = keep;
}

// Cuts `value` (a copy the bridge owns) until its compact JSON fits in
// `budget` bytes: the tail of a list, the end of a string, and within an
// object its largest members first. Says what it did in `notes`, naming
// each place by its path from the top ("result.nodes").
static void mcp_cut_value(JsonValue* value, size_t budget, StrBuf* path, StrBuf* notes) {
    size_t size = mcp_json_size(value);
    if (size <= budget) return;
    uint64_t base = path->length;
    if (value->kind == JSON_LIST) {
        size_t used = 2;
        int32_t keep = 0;
        for (; keep < value->count; keep++) {
            size_t item = mcp_json_size(value->items[keep]) + (keep > 0 ? 1 : 0);
            if (used + item > budget) break;
            used += item;
        }
        int32_t count = value->count;
        // Not even the first item whole: the first, cut itself.
        if (keep == 0 && count > 0 && budget > 2) {
            strbuf_append_text(path, "[0]");
            mcp_cut_value(value->items[0], budget - 2, path, notes);
            path->length = base;
            path->data[base] = '\0';
            keep = 1;
        }
        mcp_drop_items(value, keep);
        strbuf_printf(notes, "%s%s keeps its first %d of %d items", notes->length ? "; " : "",
                      path->length ? path->data : "the answer", (int)keep, (int)count);
    } else if (value->kind == JSON_OBJECT) {
        // The largest members first, each cut to what the others leave.
        bool* done = (bool*)mem_zalloc(sizeof(bool) * (size_t)value->count);
        for (int32_t round = 0; round < value->count && size > budget; round++) {
            int32_t largest = -1;
            size_t largest_size = 0;
            for (int32_t i = 0; i < value->count; i++) {
                size_t member = done[i] ? 0 : mcp_json_size(value->items[i]);
                if (member > largest_size) {
                    largest = i;
                    largest_size = member;
                }
            }
            if (largest < 0 || largest_size <= 2) break;
            done[largest] = true;
            size_t others = size - largest_size;
            size_t room = others + 2 < budget ? budget - others : 2;
            if (path->length) strbuf_append_char(path, '.');
            strbuf_append_text(path, value->keys[largest]);
            mcp_cut_value(value->items[largest], room, path, notes);
            path->length = base;
            if (path->data) path->data[base] = '\0';
            size = mcp_json_size(value);
        }
        mem_release(done);
    } else if (value->kind == JSON_STRING && value->text) {
        size_t whole = strlen(value->text);
        size_t keep = mcp_string_fit(value->text, budget);
        value->text[keep] = '\0';
        strbuf_printf(notes, "%s%s keeps its first %zu of %zu bytes", notes->length ? "; " : "",
                      path->length ? path->data : "the answer", keep, whole);
    }
}

// The response as the tool result's JSON: whole when it fits in
// k_mcp_text_limit, or else cut with a "cut" member that says what was left
// out and what to ask instead. A new value.
static JsonValue* mcp_bounded_response(const char* op, const JsonValue* response, size_t size) {
    JsonValue* copy = json_copy(response);
    if (size <= k_mcp_text_limit) return copy;
    StrBuf path = {};
    StrBuf notes = {};
    mcp_cut_value(copy, k_mcp_text_limit - k_mcp_note_room, &path, &notes);
    // Many places cut: the note names the first ones.
    if ((size_t)notes.length > k_mcp_note_room / 2) {
        notes.length = (uint64_t)text_utf8_cut(notes.data, (size_t)notes.length, k_mcp_note_room / 2);
        notes.data[notes.length] = '\0';
        strbuf_append_text(&notes, " ...");
    }
    char* note = text_printf("Cut: the answer was %zu bytes of JSON, more than the %zu sent, so %s. Ask for less: %s.",
                             size, k_mcp_text_limit, notes.data ? notes.data : "it was shortened", mcp_cut_advice(op));
    if (copy->kind == JSON_OBJECT) json_set_string(copy, "cut", note);
    mem_release(note);
    strbuf_release(&path);
    strbuf_release(&notes);
    return copy;
}

// A session's response as a tool result. An answer is its compact JSON as
// text and the same value as structured content, cut alike when it is long;
// a refusal is a tool error whose text is the message and the fix.
JsonValue* mcp_response_result(const char* op, const JsonValue* response, const char* picture) {
    JsonValue* result = json_new_object();
    JsonValue* content = json_new_list();
    bool ok = json_get_bool(response, "ok");
    StrBuf text = {};
    if (ok) {
        json_write_into(&text, response);
        JsonValue* bounded = mcp_bounded_response(op, response, (size_t)text.length);
        if (json_get(bounded, "cut")) {
            text.length = 0;
            json_write_into(&text, bounded);
        }
        JsonValue* item = json_new_object();
        json_set_string(item, "type", "text");
        json_set_string(item, "text", text.data ? text.data : "");
        json_push(content, item);
        if (picture) mcp_add_picture(content, picture);
        json_set(result, "content", content);
        json_set(result, "structuredContent", bounded);
    } else {
        const JsonValue* error = json_get(response, "error");
        const char* message = json_get_string(error, "message");
        const char* code = json_get_string(error, "code");
        const char* path = json_get_string(error, "path");
        const char* fix = json_get_string(error, "fix");
        strbuf_printf(&text, "%s refused (%s): %s", op, code ? code : "failed",
                      message ? message : "It failed without saying why.");
        if (path) strbuf_printf(&text, "\nNode: %s", path);
        if (fix) strbuf_printf(&text, "\nFix: %s", fix);
        json_push(content, mcp_text_item(text.data ? text.data : "", (size_t)text.length, nullptr));
        json_set(result, "content", content);
        // A refusal is a few lines; a session's that isn't is cut alike.
        json_set(result, "structuredContent", mcp_bounded_response(op, response, mcp_json_size(response)));
        json_set_bool(result, "isError", true);
    }
    strbuf_release(&text);
    return result;
}
