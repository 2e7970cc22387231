// qor mcp: tool results made from the session's answers: text bounded for a
// model's context, pictures inline. Plain JSON building: nothing here reaches
// a session.
#include "tools/qor/mcp/mcp_internal.h"

#include "command/command.h"
#include "core/files.h"
#include "json/json.h"

#include <string.h>

// Text content past this many bytes is cut at a line: an agent's context is
// small, and a whole tree of a big scene is rarely what it wanted.
static constexpr size_t k_mcp_text_limit = 100000;
// A picture file past this is not sent (base64 makes it a third larger);
// the note asks for a smaller one instead.
static constexpr size_t k_mcp_image_limit = 8u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Tool results

// Appends the text, cut at the last whole line within k_mcp_text_limit with a
// note when it is longer. True when it was cut.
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
                  "are shown. Ask for less: tree with a path and a small depth, find with a pattern, or get for one "
                  "node.]",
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

// The picture a screenshot wrote, as image content; the path is the
// session's, relative to its folder. A note instead when it can't be sent.
static void mcp_add_picture(JsonValue* content, const char* folder, const JsonValue* response) {
    const char* file = json_get_string(json_get(response, "result"), "file");
    if (!file || !file[0]) return;
    char* path = file[0] == '/' ? text_dup(file) : text_printf("%s/%s", folder, file);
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
    mem_release(path);
}

// A session's response as a tool result: its indented text (bounded) and the
// response itself as structured content; a refusal is a tool error whose
// text is the message and the fix.
JsonValue* mcp_response_result(const char* op, const char* folder, const JsonValue* response) {
    JsonValue* result = json_new_object();
    JsonValue* content = json_new_list();
    bool ok = json_get_bool(response, "ok");
    bool cut = false;
    StrBuf text = {};
    if (ok) {
        json_write_pretty_into(&text, response);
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
    }
    json_push(content, mcp_text_item(text.data ? text.data : "", (size_t)text.length, &cut));
    if (ok && strcmp(op, "screenshot") == 0) mcp_add_picture(content, folder, response);
    json_set(result, "content", content);
    if (!cut) {
        json_set(result, "structuredContent", json_copy(response));
    } else {
        // The whole of it would defeat the cut; what it was stays findable.
        JsonValue* brief = json_new_object();
        json_set_bool(brief, "ok", ok);
        json_set_bool(brief, "cut", true);
        json_set_number(brief, "bytes", (double)text.length);
        const JsonValue* seq = json_get(response, "seq");
        if (seq) json_set(brief, "seq", json_copy(seq));
        json_set(result, "structuredContent", brief);
    }
    if (!ok) json_set_bool(result, "isError", true);
    strbuf_release(&text);
    return result;
}

