// One in-memory form of JSON: values, the strict reader and the writer.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/memory.h"

typedef uint32_t JsonKind;
enum : JsonKind {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_NUMBER = 2,
    JSON_STRING = 3,
    JSON_LIST = 4,
    JSON_OBJECT = 5,
};

struct JsonValue {
    JsonKind kind;
    uint8_t flag;
    uint8_t held;  // json/ only: which parts the reader placed in one block of its own; 0 when built by hand
    double number;
    char* text;
    JsonValue** items;
    char** keys;
    int32_t count;
    int32_t capacity;
};

JsonValue* json_new_null(void);
JsonValue* json_new_bool(bool value);
JsonValue* json_new_number(double value);
JsonValue* json_new_string(const char* text);
JsonValue* json_new_list(void);
JsonValue* json_new_object(void);
JsonValue* json_copy(const JsonValue* value);
void json_free(JsonValue* value);

// A tree from json_parse keeps its parts (texts too) in a few blocks of its
// own, which freeing its root releases at once while the tree is as read.
// So a part or a text is moved out only through these two, never by hand:
// Takes the element or member at `index` out of a list or object, leaving an
// absent value in its place; the caller owns it. Absent when out of range.
JsonValue* json_take_item(JsonValue* container, int32_t index);
// Takes a string's text: a heap text the caller owns (mem_release), the
// value's text left absent. Absent when the value has none.
char* json_take_text(JsonValue* value);

// Both take ownership of `value`.
void json_set(JsonValue* object, const char* key, JsonValue* value);
void json_push(JsonValue* list, JsonValue* value);
void json_set_string(JsonValue* object, const char* key, const char* text);
void json_set_number(JsonValue* object, const char* key, double number);
void json_set_bool(JsonValue* object, const char* key, bool value);

JsonValue* json_get(const JsonValue* value, const char* key);
const char* json_get_string(const JsonValue* value, const char* key);
// True only for a member that is the JSON value true; absent, false or any
// other kind gives false.
bool json_get_bool(const JsonValue* value, const char* key);
bool json_equal(const JsonValue* a, const JsonValue* b);

// Absent on refusal, with "line %d, column %d: %s" in *out_error.
JsonValue* json_parse(const char* text, size_t length, char** out_error);

// Where a member of a top-level object stands in the text, found in one
// pass that builds nothing: for a quick look at one member of a line too
// big to read whole before it is known to be worth it. The key is matched
// as written (a key spelled with escapes is not found), and the object's
// shape is only looked at as far as needed to step over values: FOUND does
// not mean the text is valid JSON.
enum JsonSkim {
    JSON_SKIM_FOUND,       // *out_start..*out_end is the member's value, as written
    JSON_SKIM_ABSENT,      // the object ends without that member
    JSON_SKIM_NOT_OBJECT,  // the text isn't an object, or breaks off in a way JSON never does
    JSON_SKIM_CUT,         // the text ends before the member or the object's end was found
};
JsonSkim json_skim_member(const char* text, size_t length, const char* key, size_t* out_start, size_t* out_end);

char* json_write(const JsonValue* value);
void json_write_into(StrBuf* buf, const JsonValue* value);
void json_write_pretty_into(StrBuf* buf, const JsonValue* value);
double json_number_from_float(float value);

// The step under all writers: a negative level writes the compact form, a
// level n >= 0 the indented form as if nested n deep (no final line break).
void json_write_value_into(StrBuf* buf, const JsonValue* value, int level);
// Writes a number as the writers do ("null" when not finite) into a buffer of
// at least 40 bytes, NUL-ended; gives the length.
int json_format_number(char* out, double value);
