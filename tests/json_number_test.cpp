// Numbers against the plain rules they must match byte for byte: the writer
// against "first %.*g precision that reads back", json_number_from_float
// against the same over 1..9 read as float, and the reader against strtod.
#include "json/json.h"

#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <random>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
const int k_scale = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const int k_scale = 1;
#else
const int k_scale = 4;
#endif
#else
const int k_scale = 4;
#endif

// The writer's rule for numbers, spelled out the slow way.
std::string literal_number(double x, int* digits_used) {
    char buf[40];
    *digits_used = 0;
    if (!isfinite(x)) return "null";
    if (fabs(x) < 1e15 && x == floor(x)) {
        snprintf(buf, sizeof buf, "%.0f", x);
        return buf;
    }
    for (int p = 1; p <= 17; p++) {
        snprintf(buf, sizeof buf, "%.*g", p, x);
        *digits_used = p;
        if (strtod(buf, nullptr) == x) break;
    }
    return buf;
}

double literal_from_float(float f) {
    if (!isfinite(f)) return (double)f;
    char buf[40];
    for (int p = 1; p <= 9; p++) {
        snprintf(buf, sizeof buf, "%.*g", p, (double)f);
        if (strtof(buf, nullptr) == f) break;
    }
    return strtod(buf, nullptr);
}

double from_bits(uint64_t bits) {
    double x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

float float_from_bits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

struct Tally {
    long checked = 0;
    long failures = 0;
    long by_digits[18] = {};
};

void check_number(double x, Tally* t) {
    int digits = 0;
    std::string expected = literal_number(x, &digits);
    char out[40];
    int n = json_format_number(out, x);
    t->checked++;
    t->by_digits[digits]++;
    if (expected != std::string(out, (size_t)n) && ++t->failures <= 20) {
        uint64_t bits;
        memcpy(&bits, &x, sizeof bits);
        ADD_FAILURE() << "bits 0x" << std::hex << bits << ": expected " << expected << ", wrote " << out;
    }
}

TEST(JsonNumbers, WriterMatchesTheLiteralRule) {
    std::mt19937_64 rng(0x51F0C0DEull);
    Tally t;
    const int n = 60000 * k_scale;
    for (int i = 0; i < n; i++) {
        // Random bit patterns: every exponent, subnormals, infinities, NaNs.
        check_number(from_bits(rng()), &t);
        // Subnormals.
        check_number(from_bits(rng() & 0x800FFFFFFFFFFFFFull), &t);
        // Ordinary magnitudes, where 16 and 17 digit forms are common.
        std::uniform_real_distribution<double> unit(-1e6, 1e6);
        check_number(unit(rng), &t);
        // Short decimals scaled by a power of ten.
        double m = (double)(rng() % 10000000) / pow(10.0, (double)(rng() % 8));
        check_number(m * pow(10.0, (double)((int)(rng() % 61) - 30)), &t);
        // Neighbours of whole numbers near the 1e15 switch and above it.
        if (i % 4 == 0) {
            double whole = 1e15 + (double)((int64_t)(rng() % 4001) - 2000);
            check_number(whole, &t);
            check_number(-whole, &t);
            check_number(whole + 0.5, &t);
            check_number(nextafter(whole, 0), &t);
        }
    }
    // Powers of two have a narrower gap below; check them and their neighbours.
    for (int e = -1074; e <= 1023; e++) {
        double x = ldexp(1.0, e);
        check_number(x, &t);
        check_number(nextafter(x, 0), &t);
        check_number(nextafter(x, INFINITY), &t);
    }
    // One significant digit at every scale.
    for (int d = 1; d <= 9; d++)
        for (int e = -324; e <= 308; e++) check_number(d * pow(10.0, e), &t);
    const double specials[] = {0.0, -0.0, 1e15, -1e15, 999999999999999.0, 1e15 - 0.5, 1e15 + 2, DBL_MAX,
                               -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e23, 9007199254740993.0,
                               0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, M_PI, M_E, 5e-324, 1e-5, 1e-4};
    for (double x : specials) check_number(x, &t);

    EXPECT_EQ(t.failures, 0) << "of " << t.checked;
    // The mix reaches every interesting length, not just the short ones.
    EXPECT_GT(t.by_digits[17], n / 2);
    EXPECT_GT(t.by_digits[16], n / 4);
    EXPECT_GT(t.by_digits[1], 1000);
    printf("checked %ld numbers; 16 digits: %ld, 17 digits: %ld\n", t.checked, t.by_digits[16], t.by_digits[17]);
}

TEST(JsonNumbers, FloatsMatchTheLiteralRule) {
    std::mt19937_64 rng(0xF10A7ull);
    long checked = 0, failures = 0;
    auto check = [&](float f) {
        double expected = literal_from_float(f);
        double got = json_number_from_float(f);
        checked++;
        bool same = memcmp(&expected, &got, sizeof got) == 0 || (isnan(expected) && isnan(got));
        if (!same && ++failures <= 20) {
            uint32_t bits;
            memcpy(&bits, &f, sizeof bits);
            ADD_FAILURE() << "float bits 0x" << std::hex << bits << ": expected " << expected << ", got " << got;
        }
    };
    const int n = 100000 * k_scale;
    for (int i = 0; i < n; i++) {
        uint64_t r = rng();
        check(float_from_bits((uint32_t)r));
        check(float_from_bits((uint32_t)(r >> 32) & 0x807FFFFFu));  // subnormals
        std::uniform_real_distribution<float> unit(-1000.0f, 1000.0f);
        check(unit(rng));
    }
    // A stride over every bit pattern, so no region of floats is missed.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093 * 4 / k_scale) check(float_from_bits((uint32_t)bits));
    // Whole numbers, which take a short way, up to and past 2^24.
    for (int32_t k = -16777300; k <= 16777300; k += (k > -16777000 && k < 16777000) ? 997 : 1) check((float)k);
    check(-0.0f);
    for (int e = -149; e <= 127; e++) {
        float x = ldexpf(1.0f, e);
        check(x);
        check(nextafterf(x, 0));
        check(nextafterf(x, INFINITY));
    }
    EXPECT_EQ(failures, 0) << "of " << checked;
    printf("checked %ld floats\n", checked);
}

TEST(JsonNumbers, ReaderMatchesStrtod) {
    std::mt19937_64 rng(0xAEADull);
    long failures = 0;
    const int n = 50000 * k_scale;
    for (int i = 0; i < n; i++) {
        std::string text;
        if (rng() % 2) text += '-';
        int int_digits = 1 + (int)(rng() % 25);
        text += (char)('1' + rng() % 9);
        for (int d = 1; d < int_digits; d++) text += (char)('0' + rng() % 10);
        if (rng() % 3 == 0) text = text.substr(0, text[0] == '-' ? 1 : 0) + "0";
        if (rng() % 2) {
            text += '.';
            int frac = 1 + (int)(rng() % 25);
            for (int d = 0; d < frac; d++) text += (char)('0' + rng() % 10);
        }
        if (rng() % 2) {
            text += (rng() % 2) ? 'e' : 'E';
            int sign = (int)(rng() % 3);
            if (sign == 1) text += '+';
            if (sign == 2) text += '-';
            text += std::to_string(rng() % 340);
        }
        double expected = strtod(text.c_str(), nullptr);
        char* error = nullptr;
        JsonValue* v = json_parse(text.data(), text.size(), &error);
        if (!isfinite(expected)) {
            EXPECT_FALSE(v) << text;
            EXPECT_STREQ(error, "line 1, column 1: this number is too big to hold") << text;
        } else if (!v || memcmp(&v->number, &expected, sizeof expected) != 0) {
            if (++failures <= 20) ADD_FAILURE() << text << ": strtod " << expected << ", read " << (v ? v->number : -1);
        }
        json_free(v);
        mem_release(error);
    }
    EXPECT_EQ(failures, 0);
}

TEST(JsonNumbers, WrittenNumbersReadBackExactly) {
    std::mt19937_64 rng(0x2B0Bull);
    for (int i = 0; i < 20000 * k_scale; i++) {
        double x = from_bits(rng());
        if (!isfinite(x)) continue;
        char out[40];
        int n = json_format_number(out, x);
        char* error = nullptr;
        JsonValue* v = json_parse(out, (size_t)n, &error);
        ASSERT_TRUE(v) << out << ": " << error;
        EXPECT_EQ(memcmp(&v->number, &x, sizeof x), 0) << out;
        json_free(v);
    }
}

}  // namespace
