// Arbitrary bytes to json_parse. Whatever is accepted must survive both
// written forms unchanged; every call must give back every block it took.
// The member skimmer reads the same bytes, and on an object the reader took
// it must step over every value to a verdict. What is taken out of a tree
// outlives it.
#include "json/json.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static JsonValue* read_back(const StrBuf* buf) {
    char* error = nullptr;
    JsonValue* v = json_parse(buf->data, (size_t)buf->length, &error);
    if (!v || error) abort();  // our own output must always read
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t live = mem_live_blocks();
    char* error = nullptr;
    JsonValue* value = json_parse((const char*)data, size, &error);
    // Exactly one of the value and the error text is there.
    if ((value == nullptr) == (error == nullptr)) abort();
    if (error && strncmp(error, "line ", 5) != 0) abort();
    mem_release(error);

    size_t start = 0, end = 0;
    JsonSkim skim = json_skim_member((const char*)data, size, "token", &start, &end);
    if (skim == JSON_SKIM_FOUND && (start > end || end > size)) abort();
    if (value && value->kind == JSON_OBJECT && (skim == JSON_SKIM_CUT || skim == JSON_SKIM_NOT_OBJECT)) abort();
    if (value && value->kind == JSON_OBJECT && skim == JSON_SKIM_ABSENT && json_get(value, "token")) {
        // Only a key spelled with escapes hides from the skimmer.
        if (!memchr(data, '\\', size)) abort();
    }

    if (value) {
        StrBuf compact = {};
        json_write_into(&compact, value);
        JsonValue* a = read_back(&compact);
        if (!json_equal(value, a)) abort();

        StrBuf pretty = {};
        json_write_pretty_into(&pretty, value);
        JsonValue* b = read_back(&pretty);
        if (!json_equal(value, b)) abort();

        // The compact form is a fixed point.
        StrBuf again = {};
        json_write_into(&again, a);
        if (again.length != compact.length || memcmp(again.data, compact.data, compact.length) != 0) abort();

        JsonValue* copy = json_copy(value);
        if (!json_equal(copy, value)) abort();

        json_free(copy);
        strbuf_release(&again);
        json_free(a);
        json_free(b);
        strbuf_release(&compact);
        strbuf_release(&pretty);

        // A part and a text taken out, as users take them: both outlive the
        // tree, which still frees whole.
        JsonValue* taken = json_take_item(value, (int32_t)(size % 3));
        char* text = json_take_text(taken ? taken : value);
        json_free(value);
        char* written = json_write(taken);
        if (text && strlen(text) > size) abort();
        mem_release(written);
        mem_release(text);
        json_free(taken);
    }
    if (mem_live_blocks() != live) abort();
    return 0;
}
