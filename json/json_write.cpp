// The JSON writer: compact and indented forms, shortest round-trip numbers.
#include "json/json.h"
#include "json/json_internal.h"

#include <charconv>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <system_error>

// ---------------------------------------------------------------------------
// Numbers
//
// A number is written with the fewest significant digits p whose "%.*g" text
// reads back to the same double. std::to_chars gives the shortest digits that
// read back, and among those the ones closest to the value. The correctly
// rounded p digits ("%.*g") are at least as close, so they lie in the same
// round-trip interval and are the same digits - unless that interval is
// lopsided, which happens only at exact powers of two (the gap below is half
// the gap above). There the rounded digits are made and read back, moving on
// to more digits only when they fail.

struct JsonDigits {
    bool negative;
    char digit[24];
    int count;     // significant digits held (trailing zeros kept)
    int exponent;  // of the first digit
};

// Splits to_chars' scientific text "[-]d[.ddd]e[+-]xx".
static void split_scientific(const char* s, const char* end, JsonDigits* d) {
    d->negative = *s == '-';
    if (d->negative) s++;
    d->count = 0;
    while (s < end && *s != 'e') {
        if (*s != '.' && d->count < (int)sizeof d->digit) d->digit[d->count++] = *s;
        s++;
    }
    s++;  // 'e'
    bool minus = *s == '-';
    s++;
    int e = 0;
    while (s < end) e = e * 10 + (*s++ - '0');
    d->exponent = minus ? -e : e;
}

static bool same_digits(const JsonDigits* a, const JsonDigits* b) {
    return a->count == b->count && a->exponent == b->exponent && memcmp(a->digit, b->digit, (size_t)a->count) == 0;
}

// The texts read back are to_chars' own; one rounded past the largest
// float (or below the smallest) is out of range, and reads as strtod would.
static double read_back_double(const char* s, const char* end) {
    double x = 0;
    std::from_chars_result res = std::from_chars(s, end, x);
    if (res.ec == std::errc()) return x;
    return json_number_out_of_range(s, end);
}

static float read_back_float(const char* s, const char* end) {
    float x = 0;
    std::from_chars_result res = std::from_chars(s, end, x);
    if (res.ec == std::errc()) return x;
    return (float)json_number_out_of_range(s, end);
}

// Lays the digits out exactly as printf's "%.*g" at `precision` does.
static int layout_g(char* out, const JsonDigits* d, int precision) {
    int n = d->count;
    while (n > 1 && d->digit[n - 1] == '0') n--;
    char* o = out;
    if (d->negative) *o++ = '-';
    int x = d->exponent;
    if (x < -4 || x >= precision) {
        *o++ = d->digit[0];
        if (n > 1) {
            *o++ = '.';
            memcpy(o, d->digit + 1, (size_t)(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = x < 0 ? '-' : '+';
        int a = x < 0 ? -x : x;
        if (a >= 100) *o++ = (char)('0' + a / 100);
        *o++ = (char)('0' + a / 10 % 10);
        *o++ = (char)('0' + a % 10);
    } else if (x >= 0) {
        for (int i = 0; i <= x; i++) *o++ = i < n ? d->digit[i] : '0';
        if (n > x + 1) {
            *o++ = '.';
            memcpy(o, d->digit + x + 1, (size_t)(n - x - 1));
            o += n - x - 1;
        }
    } else {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -x - 1; i++) *o++ = '0';
        memcpy(o, d->digit, (size_t)n);
        o += n;
    }
    *o = 0;
    return (int)(o - out);
}

// The digits "%.*g" at `precision` would give for x (correctly rounded).
static void rounded_digits(double x, int precision, JsonDigits* d, char* text, char** text_end) {
    std::to_chars_result res = std::to_chars(text, text + 48, x, std::chars_format::scientific, precision - 1);
    *res.ptr = 0;
    *text_end = res.ptr;
    split_scientific(text, res.ptr, d);
}

static int write_integer(char* out, double x) {
    char* o = out;
    int64_t i = (int64_t)x;
    if (i < 0 || (i == 0 && signbit(x))) *o++ = '-';
    uint64_t u = i < 0 ? (uint64_t)0 - (uint64_t)i : (uint64_t)i;
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) *o++ = tmp[--n];
    *o = 0;
    return (int)(o - out);
}

// ---------------------------------------------------------------------------
// Output: small pieces gather in a chunk on the stack and reach the StrBuf in
// large appends.

struct JsonOut {
    StrBuf* buf;
    char* p;
    char chunk[8192];
};

static void flush(JsonOut* o) {
    if (o->p > o->chunk) strbuf_append_bytes(o->buf, o->chunk, (size_t)(o->p - o->chunk));
    o->p = o->chunk;
}

static inline char* room(JsonOut* o, size_t n) {
    if ((size_t)(o->chunk + sizeof o->chunk - o->p) < n) flush(o);
    return o->p;
}

static inline void put_char(JsonOut* o, char c) {
    room(o, 1);
    *o->p++ = c;
}

static inline void put(JsonOut* o, const char* s, size_t n) {
    if ((size_t)(o->chunk + sizeof o->chunk - o->p) < n) {
        flush(o);
        if (n > sizeof o->chunk / 2) {
            strbuf_append_bytes(o->buf, s, n);
            return;
        }
    }
    memcpy(o->p, s, n);
    o->p += n;
}

static void put_indent(JsonOut* o, int level) {
    static const char blanks[] = "                                                                ";
    put_char(o, '\n');
    size_t n = (size_t)level * 2;
    while (n > 0) {
        size_t k = n < sizeof blanks - 1 ? n : sizeof blanks - 1;
        put(o, blanks, k);
        n -= k;
    }
}

static void put_string(JsonOut* o, const char* text) {
    put_char(o, '"');
    if (text) {
        const char* p = text;
        const char* end = text + strlen(text);
        for (;;) {
            const char* run = p;
            p = json_scan_plain(p, end);
            put(o, run, (size_t)(p - run));
            if (p == end) break;
            unsigned char c = (unsigned char)*p++;
            char* w = room(o, 6);
            w[0] = '\\';
            switch (c) {
            case '"': w[1] = '"'; o->p += 2; break;
            case '\\': w[1] = '\\'; o->p += 2; break;
            case '\t': w[1] = 't'; o->p += 2; break;
            case '\n': w[1] = 'n'; o->p += 2; break;
            case '\r': w[1] = 'r'; o->p += 2; break;
            default: {
                static const char hex[] = "0123456789abcdef";
                w[1] = 'u';
                w[2] = '0';
                w[3] = '0';
                w[4] = hex[c >> 4];
                w[5] = hex[c & 15];
                o->p += 6;
            }
            }
        }
    }
    put_char(o, '"');
}

static void put_number(JsonOut* o, double x) {
    char* w = room(o, 48);
    o->p += json_format_number(w, x);
}

static bool is_scalar(const JsonValue* v) { return !v || (v->kind != JSON_LIST && v->kind != JSON_OBJECT); }

static void write_value(JsonOut* o, const JsonValue* v, int level) {
    if (!v) {
        put(o, "null", 4);
        return;
    }
    switch (v->kind) {
    case JSON_BOOL:
        if (v->flag) put(o, "true", 4);
        else put(o, "false", 5);
        return;
    case JSON_NUMBER: put_number(o, v->number); return;
    case JSON_STRING: put_string(o, v->text); return;
    case JSON_LIST: {
        if (v->count == 0) {
            put(o, "[]", 2);
            return;
        }
        bool one_line = level < 0;
        if (!one_line) {
            one_line = true;
            for (int32_t i = 0; i < v->count && one_line; i++) one_line = is_scalar(v->items[i]);
        }
        put_char(o, '[');
        for (int32_t i = 0; i < v->count; i++) {
            if (one_line) {
                if (i) {
                    if (level < 0) put_char(o, ',');
                    else put(o, ", ", 2);
                }
                write_value(o, v->items[i], level);
            } else {
                if (i) put_char(o, ',');
                put_indent(o, level + 1);
                write_value(o, v->items[i], level + 1);
            }
        }
        if (!one_line) put_indent(o, level);
        put_char(o, ']');
        return;
    }
    case JSON_OBJECT:
        if (v->count == 0) {
            put(o, "{}", 2);
            return;
        }
        put_char(o, '{');
        for (int32_t i = 0; i < v->count; i++) {
            if (i) put_char(o, ',');
            if (level < 0) {
                put_string(o, v->keys[i]);
                put_char(o, ':');
                write_value(o, v->items[i], level);
            } else {
                put_indent(o, level + 1);
                put_string(o, v->keys[i]);
                put(o, ": ", 2);
                write_value(o, v->items[i], level + 1);
            }
        }
        if (level >= 0) put_indent(o, level);
        put_char(o, '}');
        return;
    default:
        put(o, "null", 4);
        return;
    }
}

// Turns to_chars' shortest scientific text at out ("[-]d[.ddd]e[+-]xx",
// `length` bytes, no trailing zeros) into the "%.*g" text at precision =
// its digit count, in place. The exponent form is already the same text.
static int shortest_to_g(char* out, int length) {
    out[length] = 0;
    char* m = out + (*out == '-');
    char* e = out + length;
    int x = 0, scale = 1;
    while (*--e != 'e') {
        if (*e == '-') {
            x = -x;
        } else if (*e != '+') {
            x += (*e - '0') * scale;
            scale *= 10;
        }
    }
    int precision = (int)(e - m) - (e - m > 1 ? 1 : 0);
    if (x < -4 || x >= precision) return length;
    if (x >= 0) {
        // d.ddddd -> ddd.dd: slide the point x places right.
        if (precision > 1) memmove(m + 1, m + 2, (size_t)x);
        char* end = m + 1 + x;
        if (precision > x + 1) {
            m[1 + x] = '.';
            end = m + precision + 1;
        }
        *end = 0;
        return (int)(end - out);
    }
    // d.ddddd -> 0.000ddddd
    char digits[24];
    digits[0] = m[0];
    if (precision > 1) memcpy(digits + 1, m + 2, (size_t)(precision - 1));
    m[0] = '0';
    m[1] = '.';
    int zeros = -x - 1;
    memset(m + 2, '0', (size_t)zeros);
    memcpy(m + 2 + zeros, digits, (size_t)precision);
    char* end = m + 2 + zeros + precision;
    *end = 0;
    return (int)(end - out);
}

int json_format_number(char* out, double x) {
    if (!isfinite(x)) {
        memcpy(out, "null", 5);
        return 4;
    }
    if (fabs(x) < 1e15 && (double)(int64_t)x == x) return write_integer(out, x);

    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    bool power_of_two = (bits & 0xFFFFFFFFFFFFFull) == 0 && ((bits >> 52) & 0x7FF) > 1;
    if (!power_of_two) {
        std::to_chars_result res = std::to_chars(out, out + 40, x, std::chars_format::scientific);
        return shortest_to_g(out, (int)(res.ptr - out));
    }

    char text[48];
    std::to_chars_result res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    JsonDigits shortest;
    split_scientific(text, res.ptr, &shortest);
    int precision = shortest.count;
    JsonDigits rounded;
    char* end;
    rounded_digits(x, precision, &rounded, text, &end);
    if (same_digits(&rounded, &shortest)) return layout_g(out, &rounded, precision);
    while (precision < 17 && read_back_double(text, end) != x) {
        precision++;
        rounded_digits(x, precision, &rounded, text, &end);
    }
    return layout_g(out, &rounded, precision);
}

double json_number_from_float(float value) {
    if (!isfinite(value)) return (double)value;
    // Whole numbers below 2^24 at once: every integer there is a float, so no
    // shorter text reads back to the same float.
    if (value > -16777216.0f && value < 16777216.0f && value == (float)(int32_t)value) return (double)value;
    char text[48];
    std::to_chars_result res = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    char* end = res.ptr;
    *end = 0;
    // Same reasoning as for doubles: only powers of two need the check.
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    bool power_of_two = (bits & 0x7FFFFFu) == 0 && ((bits >> 23) & 0xFF) > 1;
    if (power_of_two) {
        JsonDigits shortest;
        split_scientific(text, end, &shortest);
        int precision = shortest.count;
        JsonDigits rounded;
        rounded_digits((double)value, precision, &rounded, text, &end);
        if (!same_digits(&rounded, &shortest)) {
            while (precision < 9 && read_back_float(text, end) != value) {
                precision++;
                rounded_digits((double)value, precision, &rounded, text, &end);
            }
        }
    }
    return read_back_double(text, end);
}

void json_write_value_into(StrBuf* buf, const JsonValue* value, int level) {
    JsonOut o;
    o.buf = buf;
    o.p = o.chunk;
    write_value(&o, value, level);
    flush(&o);
}

void json_write_into(StrBuf* buf, const JsonValue* value) { json_write_value_into(buf, value, -1); }

void json_write_pretty_into(StrBuf* buf, const JsonValue* value) {
    json_write_value_into(buf, value, 0);
    strbuf_append_char(buf, '\n');
}

char* json_write(const JsonValue* value) {
    StrBuf buf = {};
    json_write_into(&buf, value);
    return strbuf_take(&buf);
}
