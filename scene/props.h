// Typed property values: the seven types, the tagged PropValue, the
// PropSpec records the node type catalogue is made of, and the one way
// values cross into and out of JSON.
#pragma once
#include <stdint.h>
#include "core/memory.h"
#include "json/json.h"

typedef uint32_t PropType;
enum : PropType {
    PROP_BOOL = 0,
    PROP_INT = 1,
    PROP_FLOAT = 2,
    PROP_STRING = 3,
    PROP_VEC2 = 4,
    PROP_VEC3 = 5,
    PROP_COLOR = 6,
};

// A tagged value. `truth`, `whole` and `xyzw` share storage; only the one
// `type` selects is meaningful. The value owns `text` (string only; absent
// reads as ""). Plain data otherwise: `PropValue v = {};` is false, and
// copying by assignment is fine once the text's ownership is settled.
struct PropValue {
    PropType type;
    union {
        uint8_t truth;    // bool: 0 or 1
        int64_t whole;    // int
        float xyzw[4];    // float [0]; vec2 x,y; vec3 x,y,z; color r,g,b,a
    };
    char* text;

    PropValue() = default;
    // Constant initial values for the catalogue table (see node_types_table.cpp).
    constexpr PropValue(PropType t, bool b) : type(t), truth(b ? 1 : 0), text(nullptr) {}
    constexpr PropValue(PropType t, int64_t w) : type(t), whole(w), text(nullptr) {}
    constexpr PropValue(PropType t, float x, float y, float z, float w)
        : type(t), xyzw{x, y, z, w}, text(nullptr) {}
    constexpr PropValue(PropType t, const char* s)
        : type(t), xyzw{0, 0, 0, 0}, text(const_cast<char*>(s)) {}
};

// One property of a node type. Records live in the static catalogue only;
// a string `initial` points at static text and is never freed.
struct PropSpec {
    const char* name;
    PropValue initial;    // its type is the property's type
    const char* doc;
    uint8_t ranged;       // 1 when min and max apply
    double min;           // inclusive
    double max;           // inclusive
};

// Static texts; "?" for a number outside 0..6.
const char* prop_type_name(PropType type);
const char* prop_type_describe(PropType type);
// Float components a type carries: 0 for bool, int and string.
int32_t prop_type_components(PropType type);

// The short text form of a colour, "#rrggbb" (alpha 255) or "#rrggbbaa", into
// `out` (room for 10 bytes) when every component is exactly some k / 255;
// false when one isn't, and the colour is written as a list instead.
bool prop_color_text(const float rgba[4], char out[10]);

// A copy the caller owns; a string's text is duplicated, an absent text becomes "".
PropValue prop_value_copy(const PropValue* value);
// Releases the text and leaves it absent. Harmless for every type and for absent.
void prop_value_free(PropValue* value);
// Same type and same payload; floats compare bit for bit (-0 != 0).
bool prop_value_equal(const PropValue* a, const PropValue* b);
// A new JsonValue the caller owns, in the output form (colours as "#rrggbb[aa]" when exact).
JsonValue* prop_value_to_json(const PropValue* value);
// Converts without range checks or messages. On success *out is a new value
// the caller owns; on failure *out is left untouched.
bool prop_value_from_json(PropType type, const JsonValue* json, PropValue* out);
// Converts for the property's type and checks its range. On success *out is a new
// value the caller owns and *out_message is absent; on failure *out is left
// untouched and *out_message is a new heap text the caller owns.
bool prop_value_parse(const PropSpec* pspec, const JsonValue* json, PropValue* out,
                      char** out_message);
// The same, for a reader that owns `json` and is done with it: a string's
// text is moved out of the JSON value (left absent there) instead of copied.
bool prop_value_parse_taking(const PropSpec* pspec, JsonValue* json, PropValue* out, char** out_message);
