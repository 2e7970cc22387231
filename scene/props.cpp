// Property values: their types, copying and comparing, and the JSON forms
// that commands and scene files read and write.
#include "scene/props.h"

#include <float.h>
#include <math.h>
#include <string.h>

// One row of k_prop_types. components is how many floats of xyzw the type uses, and
// prop_value_equal, prop_value_to_json and prop_in_range all read that count.
struct PropTypeInfo {
    const char* name;
    const char* description;
    int32_t components;
};

// Rows are found by using the PropType as an index, so their order must follow the PROP_ enum, 0
// to 6.
static const PropTypeInfo k_prop_types[] = {
    {"bool", "true or false", 0},
    {"int", "a whole number", 0},
    {"float", "a number", 1},
    {"string", "a string", 0},
    {"vec2", "a list of two numbers, [x, y]", 2},
    {"vec3", "a list of three numbers, [x, y, z]", 3},
    {"color", "a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1", 4},
};
static const int32_t k_prop_type_count = (int32_t)(sizeof(k_prop_types) / sizeof(k_prop_types[0]));

const char* prop_type_name(PropType type) {
    // PropType is unsigned, so one upper-bound test rejects every number outside the table.
    return type < (PropType)k_prop_type_count ? k_prop_types[type].name : "?";
}

const char* prop_type_describe(PropType type) {
    return type < (PropType)k_prop_type_count ? k_prop_types[type].description : "?";
}

int32_t prop_type_components(PropType type) {
    return type < (PropType)k_prop_type_count ? k_prop_types[type].components : 0;
}

PropValue prop_value_copy(const PropValue* value) {
    PropValue copy = {};
    if (!value) return copy;
    copy = *value;
    // The assignment copied the text pointer. Clearing it means a non-string copy never shares
    // text, and a string gets its own duplicate.
    copy.text = nullptr;
    if (value->type == PROP_STRING) copy.text = text_dup(value->text ? value->text : "");
    return copy;
}

void prop_value_free(PropValue* value) {
    if (!value) return;
    mem_release(value->text);
    value->text = nullptr;
}

bool prop_value_equal(const PropValue* a, const PropValue* b) {
    // Two absent values are equal. One absent and one present are not.
    if (!a || !b) return a == b;
    if (a->type != b->type) return false;
    switch (a->type) {
    case PROP_BOOL: return a->truth == b->truth;
    case PROP_INT: return a->whole == b->whole;
    case PROP_STRING: return strcmp(a->text ? a->text : "", b->text ? b->text : "") == 0;
    default: break;
    }
    // Bit for bit, so -0 differs from 0 and equal NaNs are equal.
    int32_t n = prop_type_components(a->type);
    // Bool, int and string have returned above, so this compares the first 1, 2, 3 or 4 floats for
    // float, vec2, vec3 and colour.
    return memcmp(a->xyzw, b->xyzw, (size_t)n * sizeof(float)) == 0;
}

// A colour component written as a hexadecimal pair must read back as itself.
static bool prop_color_exact(float c, int* out_k) {
    // For example, c = 1.0 gives b = 255 and k = 255, which is exact. c = 0.5 gives 127.5, which
    // is not whole, so it is refused. NaN fails the range test.
    float b = 255.0f * c;
    if (!(b >= 0.0f && b <= 255.0f) || b != floorf(b)) return false;
    int k = (int)b;
    // Requires k / 255.0f to give c back, the same expression prop_color_from_text uses when it
    // reads a pair.
    if ((float)k / 255.0f != c) return false;
    *out_k = k;
    return true;
}

bool prop_color_text(const float rgba[4], char out[10]) {
    static const char hex[] = "0123456789abcdef";
    int k[4];
    for (int i = 0; i < 4; i++) {
        if (!prop_color_exact(rgba[i], &k[i])) return false;
    }
    // "#rrggbb", with the alpha pair only when it isn't ff.
    int pairs = k[3] == 255 ? 3 : 4;
    out[0] = '#';
    for (int i = 0; i < pairs; i++) {
        // k is from 0 to 255, so both nibbles index within the 16 digits.
        out[1 + 2 * i] = hex[k[i] >> 4];
        out[2 + 2 * i] = hex[k[i] & 15];
    }
    out[1 + 2 * pairs] = 0;
    return true;
}

JsonValue* prop_value_to_json(const PropValue* value) {
    // value is read without a check, so it must not be absent.
    switch (value->type) {
    case PROP_BOOL: return json_new_bool(value->truth != 0);
    case PROP_INT: return json_new_number((double)value->whole);
    case PROP_FLOAT: return json_new_number(json_number_from_float(value->xyzw[0]));
    case PROP_STRING: return json_new_string(value->text ? value->text : "");
    // An inexact colour breaks out of the switch and is written as a list of all four components,
    // alpha included.
    case PROP_COLOR: {
        char hex[10];
        if (prop_color_text(value->xyzw, hex)) return json_new_string(hex);
        break;
    }
    case PROP_VEC2:
    case PROP_VEC3: break;
    // A type outside the table becomes JSON null.
    default: return json_new_null();
    }
    JsonValue* list = json_new_list();
    int32_t n = prop_type_components(value->type);
    for (int32_t i = 0; i < n; i++) json_push(list, json_new_number(json_number_from_float(value->xyzw[i])));
    return list;
}

static bool prop_float_ok(const JsonValue* json, float* out) {
    if (!json || json->kind != JSON_NUMBER) return false;
    double x = json->number;
    // NaN, infinities and doubles beyond the float range are refused, so the cast below never
    // overflows.
    if (!isfinite(x) || fabs(x) > (double)FLT_MAX) return false;
    *out = (float)x;
    return true;
}

static int prop_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool prop_color_from_text(const char* text, float out[4]) {
    size_t length = text ? strlen(text) : 0;
    // Only 7 or 9 characters are accepted, giving (length - 1) / 2 = 3 or 4 pairs. For example,
    // "#ff0000" gives r = 1, g = 0, b = 0, and alpha stays 1.
    if ((length != 7 && length != 9) || text[0] != '#') return false;
    out[3] = 1.0f;
    for (size_t i = 0; i < (length - 1) / 2; i++) {
        int hi = prop_hex_digit(text[1 + 2 * i]);
        int lo = prop_hex_digit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        out[i] = (float)(hi * 16 + lo) / 255.0f;
    }
    return true;
}

// `take`: take a string's text out of the JSON value (json_take_text) instead of copying it.
static bool prop_from_json(PropType type, const JsonValue* json, PropValue* out, bool take) {
    if (!json || !out) return false;
    // Work happens in v, and *out is written only at the end, so any failure leaves the caller's
    // value untouched.
    PropValue v = {};
    v.type = type;
    switch (type) {
    case PROP_BOOL:
        if (json->kind != JSON_BOOL) return false;
        v.truth = json->flag ? 1 : 0;
        break;
    case PROP_INT: {
        if (json->kind != JSON_NUMBER) return false;
        double x = json->number;
        // The value must be whole and no larger in magnitude than the limit. NaN fails the trunc
        // comparison, and infinity fails the bound.
        if (!(x == trunc(x)) || fabs(x) > 9007199254740992.0) return false;
        v.whole = (int64_t)x;
        break;
    }
    case PROP_FLOAT:
        if (!prop_float_ok(json, &v.xyzw[0])) return false;
        break;
    case PROP_STRING:
        if (json->kind != JSON_STRING) return false;
        // take is true only through prop_value_parse_taking, whose JSON is not const, so the
        // const_cast writes to a value the caller has given up.
        if (take && json->text) {
            v.text = json_take_text(const_cast<JsonValue*>(json));
        } else {
            v.text = text_dup(json->text ? json->text : "");
        }
        break;
    case PROP_VEC2:
    case PROP_VEC3:
    case PROP_COLOR: {
        if (type == PROP_COLOR && json->kind == JSON_STRING) {
            if (!prop_color_from_text(json->text, v.xyzw)) return false;
            break;
        }
        if (json->kind != JSON_LIST) return false;
        int32_t n = json->count;
        // vec2 needs exactly 2 numbers and vec3 exactly 3. A colour takes 3 or 4, and alpha
        // defaults to 1 when it is left out.
        bool count_ok = type == PROP_VEC2 ? n == 2 : type == PROP_VEC3 ? n == 3 : (n == 3 || n == 4);
        if (!count_ok) return false;
        v.xyzw[3] = 1.0f;
        for (int32_t i = 0; i < n; i++) {
            if (!prop_float_ok(json->items[i], &v.xyzw[i])) return false;
        }
        // The slots a vector doesn't use are set to 0 rather than left at the alpha default.
        if (type == PROP_VEC2) v.xyzw[2] = v.xyzw[3] = 0.0f;
        if (type == PROP_VEC3) v.xyzw[3] = 0.0f;
        break;
    }
    default: return false;
    }
    *out = v;
    return true;
}

bool prop_value_from_json(PropType type, const JsonValue* json, PropValue* out) {
    return prop_from_json(type, json, out, false);
}

// Every component must lie within the inclusive bounds, and an int is compared as a double. Bool
// and string carry no float components, so they always pass.
static bool prop_in_range(const PropSpec* pspec, const PropValue* v) {
    if (!pspec->ranged) return true;
    if (v->type == PROP_INT) {
        double x = (double)v->whole;
        return x >= pspec->min && x <= pspec->max;
    }
    int32_t n = prop_type_components(v->type);
    for (int32_t i = 0; i < n; i++) {
        double x = (double)v->xyzw[i];
        if (!(x >= pspec->min && x <= pspec->max)) return false;
    }
    return true;
}

static void prop_write_number(StrBuf* buf, double number) {
    char text[40];
    strbuf_append_bytes(buf, text, (size_t)json_format_number(text, number));
}

static bool prop_parse(const PropSpec* pspec, const JsonValue* json, PropValue* out, char** out_message,
                       bool take) {
    if (out_message) *out_message = nullptr;
    PropType type = pspec->initial.type;
    PropValue v = {};
    // This produces, for example, a property "speed" of type float given a string: "speed should
    // be a number, and is " followed by the JSON text of that string. An absent JSON value is
    // reported as "missing".
    if (!prop_from_json(type, json, &v, take)) {
        char* given = json ? json_write(json) : text_dup("missing");
        char* message = text_printf("%s should be %s, and is %s.", pspec->name, prop_type_describe(type), given);
        mem_release(given);
        if (out_message) *out_message = message;
        else mem_release(message);
        return false;
    }
    if (!prop_in_range(pspec, &v)) {
        // The text is freed first because a string value owns it before the message is built.
        prop_value_free(&v);
        StrBuf buf = {};
        strbuf_printf(&buf, "%s is from ", pspec->name);
        prop_write_number(&buf, pspec->min);
        strbuf_append_text(&buf, " to ");
        prop_write_number(&buf, pspec->max);
        char* given = json_write(json);
        strbuf_printf(&buf, ", and %s isn't.", given);
        mem_release(given);
        if (out_message) *out_message = strbuf_take(&buf);
        else strbuf_release(&buf);
        return false;
    }
    // With no out, the value is only checked and then released.
    if (out) *out = v;
    else prop_value_free(&v);
    return true;
}

bool prop_value_parse(const PropSpec* pspec, const JsonValue* json, PropValue* out, char** out_message) {
    return prop_parse(pspec, json, out, out_message, false);
}

// The string text moves out of json and is left absent there, so the caller must not read that
// text afterwards.
bool prop_value_parse_taking(const PropSpec* pspec, JsonValue* json, PropValue* out, char** out_message) {
    return prop_parse(pspec, json, out, out_message, true);
}
