// A JSON number to the nearest double, as strtod would give it but without
// its locale, its NUL-ended copy or its slow general case: the reader's scan
// (json_number_read, json_internal.h) gives the digits as one 64-bit whole
// number and a power of ten, and the double is found by Clinger's exact
// shortcut or Eisel and Lemire's method (with the table in
// json_pow5_table.cpp). Past 19 digits the text goes the slow way through
// from_chars; the C library's strtod is never asked.
#include "json/json_internal.h"

#include <charconv>
#include <string.h>
#include <system_error>

// Exponents past this are all the same to a double; reading stops growing
// them there so that a thousand-digit exponent can't wrap.
static const int64_t k_exponent_cap = 1000000000;

double json_number_out_of_range(const char* s, const char* e) {
    bool negative = s < e && *s == '-';
    if (s < e && (*s == '-' || *s == '+')) s++;
    // The power of ten of the first digit that isn't 0: each digit after it
    // before the point raises it, each 0 between the point and it lowers it.
    bool seen = false;
    int64_t whole_digits = 0, leading_zeros = 0;
    const char* p = s;
    for (; p < e && json_is_digit(*p); p++) {
        seen = seen || *p != '0';
        if (seen) whole_digits++;
    }
    if (p < e && *p == '.') {
        for (p++; p < e && json_is_digit(*p); p++) {
            if (seen) continue;
            if (*p == '0') leading_zeros++;
            else seen = true;
        }
    }
    int64_t exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        p++;
        bool minus = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+')) p++;
        for (; p < e && json_is_digit(*p); p++)
            if (exponent < k_exponent_cap) exponent = exponent * 10 + (*p - '0');
        if (minus) exponent = -exponent;
    }
    int64_t power = (whole_digits > 0 ? whole_digits - 1 : -(leading_zeros + 1)) + exponent;
    double x = seen && power > 0 ? HUGE_VAL : 0.0;
    return negative ? -x : x;
}

// Converts the checked bytes of a number the way strtod does. Kept out of
// line so the common way through json_number_convert saves no registers.
__attribute__((noinline)) static double convert_number(const char* s, const char* e) {
    double x = 0;
    std::from_chars_result res = std::from_chars(s, e, x);
    if (res.ec == std::errc() && res.ptr == e) return x;
    // The reader has checked the grammar: only a number too big or too
    // small to hold gets here.
    return json_number_out_of_range(s, e);
}

// The double nearest to w * 10^q (w of at most 19 digits, so exact), rounded
// to even as strtod does: Clinger's exact shortcut when both fit a double,
// else Eisel and Lemire's 128-bit product with the table of powers of five.
// A result too big is infinity, one too small 0 or a subnormal.
static inline double decimal_to_double(uint64_t w, int64_t q, bool negative) {
    static const double k_exact_tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (w <= ((uint64_t)1 << 53) && q >= -22 && q <= 22) {
        double x = (double)w;
        x = q < 0 ? x / k_exact_tens[-q] : x * k_exact_tens[q];
        return negative ? -x : x;
    }
    uint64_t bits;
    if (w == 0 || q < JSON_POW5_MIN) {
        bits = 0;
    } else if (q > JSON_POW5_MAX) {
        bits = (uint64_t)0x7FF << 52;
    } else {
        int lz = __builtin_clzll(w);
        w <<= lz;
        const JsonPow5& power = json_pow5_table[q - JSON_POW5_MIN];
        unsigned __int128 product = (unsigned __int128)w * power.high;
        uint64_t high = (uint64_t)(product >> 64), low = (uint64_t)product;
        if ((high & 0x1FF) == 0x1FF) {
            // The low bits might carry into the ones kept: take the next 64.
            uint64_t more = (uint64_t)(((unsigned __int128)w * power.low) >> 64);
            low += more;
            if (more > low) high++;
        }
        int upper = (int)(high >> 63);
        uint64_t mantissa = high >> (upper + 9);
        // floor(q * log2(10)) + 63, then the bias.
        int64_t power2 = (((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023;
        if (power2 <= 0) {
            // Subnormal (or zero): shift down, then round half to even.
            if (-power2 + 1 >= 64) {
                mantissa = 0;
                power2 = 0;
            } else {
                mantissa >>= -power2 + 1;
                mantissa += mantissa & 1;
                mantissa >>= 1;
                power2 = mantissa < ((uint64_t)1 << 52) ? 0 : 1;
            }
            bits = (mantissa & (((uint64_t)1 << 52) - 1)) | ((uint64_t)power2 << 52);
        } else {
            // Exactly halfway between two doubles: round to even.
            if (low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 &&
                (mantissa << (upper + 9)) == high) {
                mantissa &= ~(uint64_t)1;
            }
            mantissa += mantissa & 1;
            mantissa >>= 1;
            if (mantissa >= ((uint64_t)2 << 52)) {
                mantissa = (uint64_t)1 << 52;
                power2++;
            }
            mantissa &= ~((uint64_t)1 << 52);
            if (power2 >= 0x7FF) {
                bits = (uint64_t)0x7FF << 52;
            } else {
                bits = mantissa | ((uint64_t)power2 << 52);
            }
        }
    }
    if (negative) bits |= (uint64_t)1 << 63;
    double x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

double json_number_convert(uint64_t digits, int64_t exponent, bool negative, int32_t count, const char* text,
                           const char* text_end) {
    // More than 19 digits may have wrapped the whole number: the slow way decides.
    if (count > 19) return convert_number(text, text_end);
    return decimal_to_double(digits, exponent, negative);
}
