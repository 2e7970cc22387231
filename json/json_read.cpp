// The strict JSON reader: one pass over the bytes, no backtracking, and a
// refusal that names the line, the column and what is wrong there.
#include "json/json.h"
#include "json/json_internal.h"

#include <charconv>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <system_error>

// A value may sit inside at most this many lists and objects.
static const int k_max_depth = 128;
// Up to this many members the duplicate-key test just compares with each
// earlier key; past it a temporary hash keeps big objects linear.
static const int32_t k_hash_from = 8;

static const char* const k_msg_missing = "a value is missing here";
static const char* const k_msg_deep = "this is nested too deep";
static const char* const k_msg_start = "a value starts with { [ \" a digit, -, true, false or null";
static const char* const k_msg_after = "there's something after the end of the value";
static const char* const k_msg_list = "a list goes on with a comma or ends with ]";
static const char* const k_msg_key = "an object's key is a string in double quotes";
static const char* const k_msg_duplicate = "this key is already in the object";
static const char* const k_msg_colon = "a key is followed by a colon";
static const char* const k_msg_object = "an object goes on with a comma or ends with }";
static const char* const k_msg_unended = "this string never ends";
static const char* const k_msg_control =
    "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX";
static const char* const k_msg_escape = "a backslash is followed by one of \" \\ / b f n r t u";
static const char* const k_msg_unicode = "\\u needs four hex digits, and surrogates come in pairs";
static const char* const k_msg_nul = "a string can't hold \\u0000";
static const char* const k_msg_digit = "a number needs a digit here";
static const char* const k_msg_point = "a number needs a digit after its point";
static const char* const k_msg_exponent = "a number needs a digit in its exponent";
static const char* const k_msg_big = "this number is too big to hold";

struct JsonReader {
    const char* start;
    const char* p;
    const char* end;
    const char* message;  // the first refusal; reading stops there
    const char* error_at;
    StrBuf scratch;       // strings with escapes are decoded here first
};

// Every refusal goes through here; the first one wins.
static bool refuse(JsonReader* r, const char* at, const char* message) {
    if (!r->message) {
        r->message = message;
        r->error_at = at;
    }
    return false;
}

static inline bool is_digit(char c) { return (unsigned char)(c - '0') < 10; }

static inline void skip_blanks(JsonReader* r) {
    const char* p = r->p;
    while (p < r->end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
    r->p = p;
}

static bool read_hex4(const char* p, const char* end, uint32_t* out) {
    if (end - p < 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
        else return false;
        u = u * 16 + d;
    }
    *out = u;
    return true;
}

static void append_utf8(StrBuf* out, uint32_t cp) {
    char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        b[0] = (char)(0xC0 | (cp >> 6));
        b[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = (char)(0xE0 | (cp >> 12));
        b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        b[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = (char)(0xF0 | (cp >> 18));
        b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        b[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    strbuf_append_bytes(out, b, n);
}

// Reads one \u escape (p at the "u"); moves p past it and gives the code point.
static bool read_unicode_escape(JsonReader* r, const char** at, uint32_t* out) {
    const char* digits = *at + 1;
    uint32_t u;
    if (!read_hex4(digits, r->end, &u)) return refuse(r, digits, k_msg_unicode);
    const char* p = digits + 4;
    if (u == 0) return refuse(r, p, k_msg_nul);
    if (u >= 0xDC00 && u <= 0xDFFF) return refuse(r, p, k_msg_unicode);
    if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t low;
        if (r->end - p < 2 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, r->end, &low))
            return refuse(r, p, k_msg_unicode);
        p += 6;
        if (low < 0xDC00 || low > 0xDFFF) return refuse(r, p, k_msg_unicode);
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    *at = p;
    *out = u;
    return true;
}

// Reads a string whose opening quote is just behind r->p; gives a new heap
// text and its length, or absent after a refusal.
static char* read_string(JsonReader* r, size_t* length) {
    const char* start = r->p;
    const char* p = json_scan_plain(start, r->end);
    if (p < r->end && *p == '"') {
        // No escapes: the text is the bytes as they stand.
        r->p = p + 1;
        *length = (size_t)(p - start);
        return text_dup_n(start, *length);
    }
    StrBuf* out = &r->scratch;
    out->length = 0;
    strbuf_append_bytes(out, start, (size_t)(p - start));
    for (;;) {
        if (p == r->end) {
            refuse(r, p, k_msg_unended);
            return nullptr;
        }
        unsigned char c = (unsigned char)*p;
        if (c == '"') break;
        if (c != '\\') {
            refuse(r, p, k_msg_control);
            return nullptr;
        }
        p++;
        if (p == r->end) {
            refuse(r, p, k_msg_unended);
            return nullptr;
        }
        char plain = 0;
        switch (*p) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            uint32_t cp;
            if (!read_unicode_escape(r, &p, &cp)) return nullptr;
            append_utf8(out, cp);
            break;
        }
        default:
            refuse(r, p, k_msg_escape);
            return nullptr;
        }
        if (plain) {
            strbuf_append_char(out, plain);
            p++;
        }
        const char* run = p;
        p = json_scan_plain(p, r->end);
        strbuf_append_bytes(out, run, (size_t)(p - run));
    }
    r->p = p + 1;
    *length = (size_t)out->length;
    return text_dup_n(out->data, *length);
}

// Converts the checked bytes of a number the way strtod does.
static double convert_number(const char* s, const char* e) {
    double x = 0;
    std::from_chars_result res = std::from_chars(s, e, x);
    if (res.ec == std::errc() && res.ptr == e) return x;
    // Out of range (or anything unusual): strtod decides, on a NUL-ended copy.
    size_t n = (size_t)(e - s);
    if (n < 64) {
        char copy[64];
        memcpy(copy, s, n);
        copy[n] = 0;
        return strtod(copy, nullptr);
    }
    char* copy = text_dup_n(s, n);
    x = strtod(copy, nullptr);
    mem_release(copy);
    return x;
}

static JsonValue* read_number(JsonReader* r) {
    const char* s = r->p;
    const char* p = s;
    const char* end = r->end;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    if (p == end || !is_digit(*p)) {
        refuse(r, p, k_msg_digit);
        return nullptr;
    }
    uint64_t mantissa = 0;
    int digits = 0;
    if (*p == '0') {
        p++;
    } else {
        while (p < end && is_digit(*p)) {
            mantissa = mantissa * 10 + (uint64_t)(*p - '0');
            digits++;
            p++;
        }
    }
    bool whole = true;
    if (p < end && *p == '.') {
        p++;
        if (p == end || !is_digit(*p)) {
            refuse(r, p, k_msg_point);
            return nullptr;
        }
        while (p < end && is_digit(*p)) p++;
        whole = false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (p == end || !is_digit(*p)) {
            refuse(r, p, k_msg_exponent);
            return nullptr;
        }
        while (p < end && is_digit(*p)) p++;
        whole = false;
    }
    double x;
    if (whole && digits <= 15) {
        // Below 2^53 every integer is exact, so this is strtod's answer.
        x = (double)mantissa;
        if (negative) x = -x;
    } else {
        x = convert_number(s, p);
    }
    if (!isfinite(x)) {
        refuse(r, s, k_msg_big);
        return nullptr;
    }
    r->p = p;
    JsonValue* value = json_alloc(JSON_NUMBER);
    value->number = x;
    return value;
}

static JsonValue* read_value(JsonReader* r, int depth);

// Skips blanks, then takes the byte c when it comes next.
static bool take(JsonReader* r, char c) {
    skip_blanks(r);
    if (r->p < r->end && *r->p == c) {
        r->p++;
        return true;
    }
    return false;
}

// What follows an element or member: a comma (more to come), the
// container's closing byte, or something wrong, left at r->p to refuse.
enum JsonNext { NEXT_MORE, NEXT_DONE, NEXT_WRONG };

static JsonNext next_after_item(JsonReader* r, char close) {
    if (take(r, ',')) return NEXT_MORE;
    if (take(r, close)) return NEXT_DONE;
    return NEXT_WRONG;
}

static JsonValue* read_list(JsonReader* r, int depth) {
    r->p++;
    JsonValue* list = json_alloc(JSON_LIST);
    if (take(r, ']')) return list;
    for (;;) {
        JsonValue* item = read_value(r, depth + 1);
        if (!item) break;
        json_grow(list);
        list->items[list->count++] = item;
        JsonNext next = next_after_item(r, ']');
        if (next == NEXT_MORE) continue;
        if (next == NEXT_DONE) return list;
        refuse(r, r->p, k_msg_list);
        break;
    }
    json_free(list);
    return nullptr;
}

static uint64_t hash_key(const char* key, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, key, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        key += 8;
        n -= 8;
    }
    uint64_t w = 0;
    memcpy(&w, key, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

// Open-addressed table alive only while its object is being read. A slot
// holds the member's index plus one (zero is free) in its low half and the
// top of the key's hash in its high half, so a probe reads a key's bytes only
// when the hashes agree.
struct JsonKeyIndex {
    uint64_t* slots;
    uint32_t size;
};

static inline uint64_t slot_tag(uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }

static void key_index_place(JsonKeyIndex* index, const JsonValue* object, int32_t member) {
    const char* key = object->keys[member];
    uint64_t hash = hash_key(key, strlen(key));
    uint32_t slot = (uint32_t)hash & (index->size - 1);
    while (index->slots[slot]) slot = (slot + 1) & (index->size - 1);
    index->slots[slot] = slot_tag(hash) | ((uint64_t)member + 1);
}

// Keeps the table at most half full for one more member.
static void key_index_reserve(JsonKeyIndex* index, const JsonValue* object) {
    uint32_t needed = (uint32_t)object->count + 1;
    if (index->slots && needed * 2 <= index->size) return;
    uint32_t size = index->size ? index->size : 32;
    while (needed * 2 > size) size *= 2;
    mem_release(index->slots);
    index->slots = (uint64_t*)mem_zalloc((size_t)size * sizeof(uint64_t));
    index->size = size;
    for (int32_t i = 0; i < object->count; i++) key_index_place(index, object, i);
}

// Reads the members of an object after its "{" and first blanks; false after
// a refusal. Members are appended straight to the object.
static bool read_members(JsonReader* r, JsonValue* object, int depth, JsonKeyIndex* index) {
    for (;;) {
        skip_blanks(r);
        if (r->p == r->end || *r->p != '"') return refuse(r, r->p, k_msg_key);
        const char* quote = r->p++;
        size_t length;
        char* key = read_string(r, &length);
        if (!key) return false;

        bool duplicate = false;
        uint32_t free_slot = 0;
        uint64_t tag = 0;
        if (object->count < k_hash_from) {
            for (int32_t i = 0; i < object->count && !duplicate; i++)
                duplicate = strcmp(object->keys[i], key) == 0;
        } else {
            key_index_reserve(index, object);
            uint64_t hash = hash_key(key, length);
            tag = slot_tag(hash);
            uint32_t mask = index->size - 1;
            uint32_t slot = (uint32_t)hash & mask;
            while (uint64_t held = index->slots[slot]) {
                if (slot_tag(held) == tag && strcmp(object->keys[(uint32_t)held - 1], key) == 0) {
                    duplicate = true;
                    break;
                }
                slot = (slot + 1) & mask;
            }
            free_slot = slot;
        }
        if (duplicate) {
            mem_release(key);
            return refuse(r, quote, k_msg_duplicate);
        }

        if (!take(r, ':')) {
            mem_release(key);
            return refuse(r, r->p, k_msg_colon);
        }
        JsonValue* value = read_value(r, depth + 1);
        if (!value) {
            mem_release(key);
            return false;
        }
        json_grow(object);
        object->keys[object->count] = key;
        object->items[object->count] = value;
        if (index->slots) index->slots[free_slot] = tag | ((uint64_t)object->count + 1);
        object->count++;

        JsonNext next = next_after_item(r, '}');
        if (next == NEXT_MORE) continue;
        if (next == NEXT_DONE) return true;
        return refuse(r, r->p, k_msg_object);
    }
}

static JsonValue* read_object(JsonReader* r, int depth) {
    r->p++;
    JsonValue* object = json_alloc(JSON_OBJECT);
    if (take(r, '}')) return object;
    JsonKeyIndex index = {};
    bool ok = read_members(r, object, depth, &index);
    mem_release(index.slots);
    if (ok) return object;
    json_free(object);
    return nullptr;
}

static bool has_word(const JsonReader* r, const char* word, size_t n) {
    return (size_t)(r->end - r->p) >= n && memcmp(r->p, word, n) == 0;
}

static JsonValue* read_value(JsonReader* r, int depth) {
    skip_blanks(r);
    if (r->p == r->end) {
        refuse(r, r->p, k_msg_missing);
        return nullptr;
    }
    if (depth > k_max_depth) {
        refuse(r, r->p, k_msg_deep);
        return nullptr;
    }
    switch (*r->p) {
    case '"': {
        r->p++;
        size_t length;
        char* text = read_string(r, &length);
        if (!text) return nullptr;
        JsonValue* value = json_alloc(JSON_STRING);
        value->text = text;
        return value;
    }
    case '[': return read_list(r, depth);
    case '{': return read_object(r, depth);
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return read_number(r);
    case 't':
        if (has_word(r, "true", 4)) {
            r->p += 4;
            JsonValue* value = json_alloc(JSON_BOOL);
            value->flag = 1;
            return value;
        }
        break;
    case 'f':
        if (has_word(r, "false", 5)) {
            r->p += 5;
            return json_alloc(JSON_BOOL);
        }
        break;
    case 'n':
        if (has_word(r, "null", 4)) {
            r->p += 4;
            return json_alloc(JSON_NULL);
        }
        break;
    }
    refuse(r, r->p, k_msg_start);
    return nullptr;
}

// "line %d, column %d: %s" for the byte offset where the refusal applies.
static char* error_text(const JsonReader* r) {
    size_t offset = (size_t)(r->error_at - r->start);
    size_t length = (size_t)(r->end - r->start);
    if (offset > length) offset = length;
    size_t line = 1, line_start = 0;
    const char* p = r->start;
    const char* stop = r->start + offset;
    while (p < stop) {
        const char* lf = (const char*)memchr(p, '\n', (size_t)(stop - p));
        if (!lf) break;
        line++;
        line_start = (size_t)(lf - r->start) + 1;
        p = lf + 1;
    }
    size_t column = offset - line_start + 1;
    if (line > INT_MAX) line = INT_MAX;
    if (column > INT_MAX) column = INT_MAX;
    return text_printf("line %d, column %d: %s", (int)line, (int)column, r->message);
}

JsonValue* json_parse(const char* text, size_t length, char** out_error) {
    if (!text) {
        text = "";
        length = 0;
    }
    JsonReader r = {};
    r.start = text;
    r.p = text;
    r.end = text + length;
    JsonValue* value = read_value(&r, 0);
    if (value) {
        skip_blanks(&r);
        if (r.p != r.end) {
            refuse(&r, r.p, k_msg_after);
            json_free(value);
            value = nullptr;
        }
    }
    strbuf_release(&r.scratch);
    if (out_error) *out_error = value ? nullptr : error_text(&r);
    return value;
}
