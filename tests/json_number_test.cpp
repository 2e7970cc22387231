// Numbers against the plain rules they must match byte for byte: the writer
// against "first %.*g precision that reads back", json_number_from_float
// against the same over 1..9 read as float, and the reader against the
// correctly rounded reading (tests/json_oracle.h).
// The reader's number module (json_number.cpp) is also held alone against
// tables of the cases that break conversions: halfway values, the ends of
// the doubles, and long mantissas.
#include "json/json.h"
#include "json/json_internal.h"
#include "tests/json_oracle.h"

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
        if (test_read_double(buf) == x) break;
    }
    return buf;
}

double literal_from_float(float f) {
    if (!isfinite(f)) return (double)f;
    char buf[40];
    for (int p = 1; p <= 9; p++) {
        snprintf(buf, sizeof buf, "%.*g", p, (double)f);
        if (test_read_float(buf) == f) break;
    }
    return test_read_double(buf);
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
    // One significant digit at every scale, read from its text: d * pow(10, e)
    // is off by an ulp where the C library's pow is (Microsoft's runtime).
    for (int d = 1; d <= 9; d++)
        for (int e = -324; e <= 308; e++) {
            char text[16];
            snprintf(text, sizeof text, "%de%d", d, e);
            check_number(test_read_double(text), &t);
        }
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
        double expected = test_read_double(text.c_str());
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

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// A text, and what json_number_read must make of it: the verdict, the
// double (compared bit for bit, so -0 and subnormals count) and where *stop
// lands, as an offset into the text.
struct NumberReadCase {
    const char* text;
    JsonNumberRead verdict;
    double value;  // when JSON_NUMBER_OK
    size_t stop;
};

void check_read(const NumberReadCase& c) {
    SCOPED_TRACE(c.text);
    size_t length = strlen(c.text);
    double x = 42;  // stays 42 on every fault
    const char* stop = nullptr;
    EXPECT_EQ(json_number_read(c.text, c.text + length, &x, &stop), c.verdict);
    EXPECT_EQ(stop, c.text + c.stop);
    double expected = c.verdict == JSON_NUMBER_OK ? c.value : 42;
    EXPECT_TRUE(same_bits(x, expected)) << "got " << x << ", expected " << expected;
}

TEST(JsonNumberRead, GivesTheNearestDoubleToEveryKindOfNumber) {
    const NumberReadCase cases[] = {
        {"0", JSON_NUMBER_OK, 0.0, 1},
        {"-0", JSON_NUMBER_OK, -0.0, 2},
        {"-0.0e-0", JSON_NUMBER_OK, -0.0, 7},
        // Exactly halfway between two doubles: to the even one, down and up,
        // on the fast way (at most 19 digits) and on the slow way.
        {"9007199254740993", JSON_NUMBER_OK, 0x1p53, 16},
        {"9007199254740995", JSON_NUMBER_OK, 0x1.0000000000002p53, 16},
        {"4503599627370497.5", JSON_NUMBER_OK, 0x1.0000000000002p52, 18},
        {"1.00000000000000011102230246251565404236316680908203125", JSON_NUMBER_OK, 1.0, 55},
        {"1.00000000000000011102230246251565404236316680908203126", JSON_NUMBER_OK, 0x1.0000000000001p0, 55},
        // Just past Clinger's exact powers of ten; and inside them.
        {"1e23", JSON_NUMBER_OK, 0x1.52d02c7e14af6p+76, 4},
        {"9007199254740992e-22", JSON_NUMBER_OK, 0x1.e392010175ee6p-21, 20},
        // The largest normal, the smallest normal, the largest and the
        // smallest subnormal, and what rounds to nothing (signed).
        {"1.7976931348623157e308", JSON_NUMBER_OK, DBL_MAX, 22},
        {"1.7976931348623158e308", JSON_NUMBER_OK, DBL_MAX, 22},
        {"2.2250738585072014e-308", JSON_NUMBER_OK, DBL_MIN, 23},
        {"2.2250738585072009e-308", JSON_NUMBER_OK, 0x0.fffffffffffffp-1022, 23},
        {"4.9406564584124654e-324", JSON_NUMBER_OK, DBL_TRUE_MIN, 23},
        {"5e-324", JSON_NUMBER_OK, DBL_TRUE_MIN, 6},
        {"2.4703282292062328e-324", JSON_NUMBER_OK, DBL_TRUE_MIN, 23},
        {"2.4703282292062327e-324", JSON_NUMBER_OK, 0.0, 23},
        {"-1e-400", JSON_NUMBER_OK, -0.0, 7},
        {"0e99999999", JSON_NUMBER_OK, 0.0, 10},
        {"1e-99999999", JSON_NUMBER_OK, 0.0, 11},
        // 19 digits still fit the fast way; leading zeros of a fraction
        // don't count; past 19 the text is read the slow way, and runs of
        // eight digits start and end anywhere.
        {"9999999999999999999", JSON_NUMBER_OK, 0x1.158e460913d00p+63, 19},
        {"0.000000000000000000001234567890123456789", JSON_NUMBER_OK, 0x1.7520105bbfffbp-70, 41},
        {"18446744073709551615", JSON_NUMBER_OK, 0x1p64, 20},
        {"1234567890123456789012345", JSON_NUMBER_OK, 0x1.056e0f36a6444p+80, 25},
        {"12345678901234567890123456789e-10", JSON_NUMBER_OK, 0x1.12210f47de981p+60, 33},
        {"3.14159265358979323846264338327950288", JSON_NUMBER_OK, 0x1.921fb54442d18p+1, 37},
        {"0.1234567890123456", JSON_NUMBER_OK, 0x1.f9add3746f659p-4, 18},
        {"12345678.12345678e-3", JSON_NUMBER_OK, 0x1.81cd6ccbfdac3p+13, 20},
        // Below halfway between the largest double and 2^1024 on the slow
        // way, then just above it.
        {"179769313486231580793728971405303e276", JSON_NUMBER_OK, DBL_MAX, 37},
    };
    for (const NumberReadCase& c : cases) check_read(c);
}

TEST(JsonNumberRead, StopsAfterTheNumberOrAtItsFault) {
    const NumberReadCase cases[] = {
        // Whatever follows is the reader's business.
        {"12,", JSON_NUMBER_OK, 12.0, 2},
        {"1.5e3]", JSON_NUMBER_OK, 1500.0, 5},
        {"01", JSON_NUMBER_OK, 0.0, 1},
        {"-7 ", JSON_NUMBER_OK, -7.0, 2},
        {"", JSON_NUMBER_NO_DIGIT, 0, 0},
        {"-", JSON_NUMBER_NO_DIGIT, 0, 1},
        {"-x", JSON_NUMBER_NO_DIGIT, 0, 1},
        {"+1", JSON_NUMBER_NO_DIGIT, 0, 0},
        {".5", JSON_NUMBER_NO_DIGIT, 0, 0},
        {"1.", JSON_NUMBER_NO_FRACTION_DIGIT, 0, 2},
        {"1.e5", JSON_NUMBER_NO_FRACTION_DIGIT, 0, 2},
        {"1e", JSON_NUMBER_NO_EXPONENT_DIGIT, 0, 2},
        {"1e+", JSON_NUMBER_NO_EXPONENT_DIGIT, 0, 3},
        {"1E-x", JSON_NUMBER_NO_EXPONENT_DIGIT, 0, 3},
        // Too big: refused at the number's start, the fast way and the slow.
        {"1.7976931348623159e308", JSON_NUMBER_TOO_BIG, 0, 0},
        {"-1e309", JSON_NUMBER_TOO_BIG, 0, 0},
        {"1e99999999", JSON_NUMBER_TOO_BIG, 0, 0},
        {"1797693134862315807937289714053035e275", JSON_NUMBER_TOO_BIG, 0, 0},
        {"-123456789012345678901234567890e300", JSON_NUMBER_TOO_BIG, 0, 0},
    };
    for (const NumberReadCase& c : cases) check_read(c);

    // Exactly halfway between the largest double and 2^1024 goes to the even
    // side, which is past the largest: refused as strtod's infinity is.
    std::string halfway = "179769313486231580793728971405303415079934132710037826936173"
                          "778980444968292764750946649017977587207096330286416692887910"
                          "946555547851940402630657488671505820681908902000708383676273"
                          "854845817711531764475730270069855571366959622842914819860834"
                          "936475292719074168444365510704342711559699508093042880177904"
                          "174497792";
    ASSERT_EQ(halfway.size(), 309u);
    double x = 42;
    const char* stop = nullptr;
    EXPECT_EQ(json_number_read(halfway.data(), halfway.data() + halfway.size(), &x, &stop), JSON_NUMBER_TOO_BIG);
    halfway.back() = '1';  // a hair below: the largest double
    EXPECT_EQ(json_number_read(halfway.data(), halfway.data() + halfway.size(), &x, &stop), JSON_NUMBER_OK);
    EXPECT_EQ(x, DBL_MAX);
}

// The conversion alone, given the parts the scan splits a number into: the
// whole number of its digits, its power of ten and how many digits it had
// (past 19, the text as written decides).
struct NumberConvertCase {
    uint64_t digits;
    int64_t exponent;
    bool negative;
    int32_t count;
    const char* text;
    double value;
};

TEST(JsonNumberConvert, TakesTheFastWayUpToNineteenDigitsAndTheTextPastThem) {
    const NumberConvertCase cases[] = {
        {9007199254740993u, 0, false, 16, nullptr, 0x1p53},
        {9007199254740992u, -22, false, 16, nullptr, 0x1.e392010175ee6p-21},
        {1, 23, false, 1, nullptr, 0x1.52d02c7e14af6p+76},
        {9999999999999999999u, 0, false, 19, nullptr, 0x1.158e460913d00p+63},
        {17976931348623157u, 292, false, 17, nullptr, DBL_MAX},
        {17976931348623157u, 292, true, 17, nullptr, -DBL_MAX},
        {22250738585072014u, -324, false, 17, nullptr, DBL_MIN},
        {22250738585072009u, -324, false, 17, nullptr, 0x0.fffffffffffffp-1022},
        {49406564584124654u, -340, false, 17, nullptr, DBL_TRUE_MIN},
        {24703282292062327u, -340, false, 17, nullptr, 0.0},
        {1, -400, true, 1, nullptr, -0.0},
        {0, 100000, false, 0, nullptr, 0.0},
        // Too big to hold: infinity, for the reader to refuse.
        {17976931348623159u, 292, false, 17, nullptr, INFINITY},
        {1, 309, true, 1, nullptr, -INFINITY},
        // Past 19 digits the wrapped whole number is not looked at.
        {12345, 0, false, 25, "1234567890123456789012345", 0x1.056e0f36a6444p+80},
        {0, 0, false, 34, "1797693134862315807937289714053035e275", INFINITY},
        {0, 0, false, 21, "-0.000000000000000000001e-400", -0.0},
        // Out of range past 19 digits, told by where the first digit that
        // isn't 0 stands: after the point's zeros, before the point's digits,
        // with exponents too long for any integer.
        {0, 0, false, 22, "0.000000000000000000001234567890123456789012e331", INFINITY},
        {0, 0, false, 22, "0.000000000000000000001234567890123456789012e-310", 0.0},
        {0, 0, true, 25, "-1234567890123456789012345e285", -INFINITY},
        {0, 0, false, 22, "1234567890123456789012e-350", 0.0},
        {0, 0, false, 23, "12345678901234567890123e99999999999999999999999", INFINITY},
        {0, 0, true, 23, "-12345678901234567890123E-99999999999999999999999", -0.0},
    };
    for (const NumberConvertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.digits << "e" << c.exponent << " (" << c.count << " digits"
                                        << (c.negative ? ", negative)" : ")"));
        const char* end = c.text ? c.text + strlen(c.text) : nullptr;
        double x = json_number_convert(c.digits, c.exponent, c.negative, c.count, c.text, end);
        EXPECT_TRUE(same_bits(x, c.value)) << "got " << x;
    }
}

}  // namespace
