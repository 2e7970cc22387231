// Values, the reader and the writer, checked through the public calls.
#include "json/json.h"
#include "tests/json_oracle.h"
#include "tests/json_text.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>

namespace {

// Every test must hand back every block it got.
class Json : public ::testing::Test {
protected:
    // The fixture notes how many blocks are live before each test and, at teardown, expects the
    // same count. Every test body must therefore release each tree, error text and buffer it
    // obtained, or the test fails with "blocks leaked".
    void SetUp() override { live_ = mem_live_blocks(); }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_) << "blocks leaked"; }
    int64_t live_ = 0;
};

// Writes the indented form into a zero-initialised buffer, copies exactly buf.length bytes, then
// releases the buffer so the fixture's block count balances. The copy is by length, so it does not
// rely on a terminating NUL.
std::string write_pretty(const JsonValue* v) {
    StrBuf buf = {};
    json_write_pretty_into(&buf, v);
    std::string s(buf.data, buf.length);
    strbuf_release(&buf);
    return s;
}

// Expects the read to succeed. On failure, the gtest message shows both the input and the reader's
// error text. The error text is released here so that no test using this helper has to handle it.
JsonValue* parse(const std::string& text) {
    char* error = nullptr;
    JsonValue* v = json_parse(text.data(), text.size(), &error);
    EXPECT_TRUE(v) << text << " -> " << (error ? error : "");
    mem_release(error);
    return v;
}

// Parses, refusing, and gives the error text.
std::string refusal(const std::string& text) {
    // Preset to a non-null value, so the text compared below has to be whatever the reader itself
    // stored on refusal. The success case in RefusalWithoutErrorPlaceAndSuccessClearsIt shows the
    // reader overwrites this preset.
    char* error = (char*)1;
    JsonValue* v = json_parse(text.data(), text.size(), &error);
    EXPECT_FALSE(v) << text;
    // If a parse wrongly succeeds, the tree is freed here. The test then fails once, on the
    // expectation above, instead of also reporting leaked blocks.
    json_free(v);
    // A null error becomes "(absent)", so the comparison fails with readable output instead of
    // building a string from null.
    std::string s = error ? error : "(absent)";
    mem_release(error);
    return s;
}

// Reads the text and writes it back in compact form. This checks reader and writer together.
std::string roundtrip(const std::string& text) {
    JsonValue* v = parse(text);
    std::string s = json_text(v);
    json_free(v);
    return s;
}

// ---------------------------------------------------------------------------
// Values

TEST_F(Json, SetKeepsFirstPlaceAndReplacesValue) {
    JsonValue* o = json_new_object();
    json_set_number(o, "a", 1);
    json_set_string(o, "b", nullptr);
    // Setting an existing key replaces its value in place. Key "a" stays at index 0, count stays
    // 2, and the old number must be freed, or the fixture reports a leak.
    json_set(o, "a", json_new_list());  // the number is freed (the fixture checks)
    ASSERT_EQ(o->count, 2);
    EXPECT_STREQ(o->keys[0], "a");
    EXPECT_STREQ(o->keys[1], "b");
    EXPECT_EQ(json_get(o, "a")->kind, JSON_LIST);
    // A null string given to json_set_string reads back as the empty string, not as an absent
    // value.
    EXPECT_STREQ(json_get_string(o, "b"), "");
    json_set_bool(o, "c", true);
    // The compact writer emits members in insertion order (a, b, c), with no blanks after colons
    // or commas.
    EXPECT_EQ(json_text(o), "{\"a\":[],\"b\":\"\",\"c\":true}");
    json_free(o);
}

TEST_F(Json, GetOnWrongKindsGivesAbsent) {
    JsonValue* list = json_new_list();
    JsonValue* num = json_new_number(5);
    JsonValue* o = json_new_object();
    json_set_number(o, "n", 5);
    EXPECT_EQ(json_get(list, "a"), nullptr);
    EXPECT_EQ(json_get(num, "a"), nullptr);
    EXPECT_EQ(json_get(nullptr, "a"), nullptr);
    EXPECT_EQ(json_get(o, "missing"), nullptr);
    // json_get_string gives null when the member exists but is not a string, here the number under
    // "n".
    EXPECT_EQ(json_get_string(o, "n"), nullptr);
    EXPECT_EQ(json_get_string(nullptr, "n"), nullptr);
    json_free(list);
    json_free(num);
    json_free(o);
    // Freeing null is accepted, so callers may free a failed result without checking it.
    json_free(nullptr);
}

TEST_F(Json, ListGrowsByDoubling) {
    JsonValue* list = json_new_list();
    // A new list holds no storage. Eight pushes leave capacity 8, and the ninth raises it to 16,
    // so growth doubles a full array.
    EXPECT_EQ(list->capacity, 0);
    for (int i = 0; i < 8; i++) json_push(list, json_new_number(i));
    EXPECT_EQ(list->capacity, 8);
    json_push(list, json_new_null());
    EXPECT_EQ(list->capacity, 16);
    EXPECT_EQ(list->count, 9);
    json_free(list);
}

// Each builder call here takes a value it cannot store: a key on a list, a push on an object, or a
// null container. The counts stay 0, and the fixture's leak check shows that each rejected value
// was still freed.
TEST_F(Json, MisusedBuildersFreeWhatTheyAreGiven) {
    JsonValue* list = json_new_list();
    JsonValue* o = json_new_object();
    json_set(list, "a", json_new_string("x"));
    json_push(o, json_new_string("x"));
    json_set(nullptr, "a", json_new_string("x"));
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(o->count, 0);
    json_free(list);
    json_free(o);
}

TEST_F(Json, Equality) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
        {"[1,2]", "[2,1]", false},
        {"1", "1.0", true},
        {"-0", "0", true},
        {"null", "false", false},
        {"true", "true", true},
        {"true", "false", false},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"ab\"", false},
        {"[]", "{}", false},
        {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},
        {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
        {"{\"a\":1,\"b\":2,\"c\":3}", "{\"a\":1,\"c\":3,\"b\":2}", true},
        {"{\"a\":1,\"b\":2,\"c\":3}", "{\"a\":1,\"c\":3,\"d\":2}", false},
        {"{\"x\":1,\"y\":2}", "{\"y\":3,\"x\":1}", false},
        {"{\"a\":[1,{\"x\":null}]}", "{\"a\":[1,{\"x\":null}]}", true},
        {"{\"a\":[1,{\"x\":null}]}", "{\"a\":[1,{\"x\":0}]}", false},
    };
    // Each pair is checked in both orders, so json_equal must be symmetric. Objects compare as
    // sets of members, lists compare position by position, and numbers compare by value (1 equals
    // 1.0, -0 equals 0).
    for (const Case& c : cases) {
        JsonValue* a = parse(c.a);
        JsonValue* b = parse(c.b);
        EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " vs " << c.a;
        json_free(a);
        json_free(b);
    }
    JsonValue* nan = json_new_number(NAN);
    // NaN is unequal even to the very same value. Pointer identity alone therefore does not make
    // two values equal.
    EXPECT_FALSE(json_equal(nan, nan));
    // Two absent values are equal, but an absent value never equals a present one.
    EXPECT_TRUE(json_equal(nullptr, nullptr));
    EXPECT_FALSE(json_equal(nan, nullptr));
    json_free(nan);
}

// Large objects whose members come in other orders: a search of the
// second object for each member of the first would take some 10^10 key
// comparisons here, far past the test's time limit; matched by sorted keys
// it is a moment. Equal, one value changed, one key changed.
TEST_F(Json, EqualityOfLargeObjectsInOtherOrders) {
    const int count = 200000;
    // Builds an object of count members named "key<i>", each holding [i]. The -2 passed for
    // changed_value or changed_key matches no index, so it means no change. For example,
    // changed_value count/3 gives "key66666":[-1], and changed_key count/2 gives
    // "other100000":[100000].
    auto object = [&](bool reversed, int changed_value, int changed_key) {
        std::string text = "{";
        for (int n = 0; n < count; n++) {
            // Maps the write position n to the member index. Reversed objects list the same
            // members from count-1 down to 0.
            int i = reversed ? count - 1 - n : n;
            if (n) text += ",";
            text += "\"" + std::string(i == changed_key ? "other" : "key") + std::to_string(i) + "\":[" +
                    std::to_string(i == changed_value ? -1 : i) + "]";
        }
        return parse((text + "}").c_str());
    };
    JsonValue* forward = object(false, -2, -2);
    JsonValue* backward = object(true, -2, -2);
    JsonValue* value_changed = object(true, count / 3, -2);
    JsonValue* key_changed = object(true, -2, count / 2);
    ASSERT_TRUE(forward && backward && value_changed && key_changed);
    EXPECT_TRUE(json_equal(forward, backward));
    EXPECT_TRUE(json_equal(backward, forward));
    EXPECT_FALSE(json_equal(forward, value_changed));
    // key_changed has the same count and the same values as forward, and differs only in one key
    // name. So equality must compare keys, not just values.
    EXPECT_FALSE(json_equal(key_changed, forward));
    json_free(forward);
    json_free(backward);
    json_free(value_changed);
    json_free(key_changed);
}

TEST_F(Json, CopyIsDeepAndKeepsOrder) {
    JsonValue* v = parse("{\"z\":[1,\"two\",{\"q\":null}],\"a\":true,\"m\":{\"x\":-0.5}}");
    JsonValue* c = json_copy(v);
    EXPECT_TRUE(json_equal(v, c));
    EXPECT_EQ(json_text(c), json_text(v));
    // Distinct item and key pointers show the copy duplicated each child and each key string
    // instead of sharing them.
    EXPECT_NE(c->items[0], v->items[0]);
    EXPECT_NE(c->keys[0], v->keys[0]);
    json_free(v);  // the copy stands on its own
    // After the original is freed, the copy still writes its members in the source order z, a, m,
    // so copying keeps insertion order.
    EXPECT_EQ(json_text(c), "{\"z\":[1,\"two\",{\"q\":null}],\"a\":true,\"m\":{\"x\":-0.5}}");
    json_free(c);
    EXPECT_EQ(json_copy(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Reader refusals: the text, then where and what.

struct Refusal {
    // Line and column are 1-based and count bytes. The message is the text after "line L, column
    // C: ".
    const char* text;
    int line;
    int column;
    const char* message;
};

TEST_F(Json, RefusalsNameLineColumnAndProblem) {
    // Shared message for a refusal that points at the first byte of a value that cannot be read. A
    // partial literal such as "tru" is reported at its start, while "truex" reads true and then
    // complains at column 5.
    const char* start = "a value starts with { [ \" a digit, -, true, false or null";
    const char* unicode = "\\u needs four hex digits, and surrogates come in pairs";
    const Refusal cases[] = {
        // The documented edge cases.
        {"", 1, 1, "a value is missing here"},
        {"   ", 1, 4, "a value is missing here"},
        {"[1 2]", 1, 4, "a list goes on with a comma or ends with ]"},
        {"{\"a\":1,\"a\":2}", 1, 8, "this key is already in the object"},
        {"{\"a\" 1}", 1, 6, "a key is followed by a colon"},
        {"{\nx", 2, 1, "an object's key is a string in double quotes"},
        {"tru", 1, 1, start},
        {"truex", 1, 5, "there's something after the end of the value"},
        {"-", 1, 2, "a number needs a digit here"},
        {"1.", 1, 3, "a number needs a digit after its point"},
        {"1e+", 1, 4, "a number needs a digit in its exponent"},
        {"1e999", 1, 1, "this number is too big to hold"},
        {"[1,]", 1, 4, start},
        // Trailing comma in an object, missing pieces at the end.
        {"{\"a\":1,}", 1, 8, "an object's key is a string in double quotes"},
        {"[", 1, 2, "a value is missing here"},
        {"[1", 1, 3, "a list goes on with a comma or ends with ]"},
        {"{", 1, 2, "an object's key is a string in double quotes"},
        {"{\"a\"", 1, 5, "a key is followed by a colon"},
        {"{\"a\":", 1, 6, "a value is missing here"},
        {"{\"a\":1", 1, 7, "an object goes on with a comma or ends with }"},
        {"{\"a\":1 \"b\":2}", 1, 8, "an object goes on with a comma or ends with }"},
        {"{1:2}", 1, 2, "an object's key is a string in double quotes"},
        // What a value can't start with.
        {"+1", 1, 1, start},
        {".5", 1, 1, start},
        {"NaN", 1, 1, start},
        {"Infinity", 1, 1, start},
        {"'a'", 1, 1, start},
        {"// x\n1", 1, 1, start},
        {"nul", 1, 1, start},
        {"fals", 1, 1, start},
        {"\v1", 1, 1, start},  // only four bytes count as blanks
        {"01", 1, 2, "there's something after the end of the value"},
        {"-x", 1, 2, "a number needs a digit here"},
        {"1.e5", 1, 3, "a number needs a digit after its point"},
        {"1ex", 1, 3, "a number needs a digit in its exponent"},
        {"[-1e400]", 1, 2, "this number is too big to hold"},
        {"1 2", 1, 3, "there's something after the end of the value"},
        // Strings.
        {"\"abc", 1, 5, "this string never ends"},
        {"\"abc\\", 1, 6, "this string never ends"},
        {"\"a\tb\"", 1, 3,
         "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX"},
        {"\"a\nb\"", 1, 3,
         "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX"},
        {"\"\\x\"", 1, 3, "a backslash is followed by one of \" \\ / b f n r t u"},
        {"\"\\u12\"", 1, 4, unicode},
        {"\"\\u12", 1, 4, unicode},
        {"\"\\u12g4\"", 1, 4, unicode},
        {"\"\\u0000\"", 1, 8, "a string can't hold \\u0000"},
        {"\"\\ud83d\"", 1, 8, unicode},
        {"\"\\ude00\"", 1, 8, unicode},
        {"\"\\ud83d\\u0041\"", 1, 14, unicode},
        {"\"\\ud83d\\ud83d\"", 1, 14, unicode},
        {"\"\\ud83d\\u00\"", 1, 8, unicode},
        {"\"\\ud83dx\"", 1, 8, unicode},
        // Keys go through the same string rules.
        {"{\"a\\q\":1}", 1, 5, "a backslash is followed by one of \" \\ / b f n r t u"},
        // Lines and columns count bytes; a carriage return is a column.
        {"[1,\n 2,\r\n  x]", 3, 3, start},
        {"\"\xc3\xa9\" x", 1, 6, "there's something after the end of the value"},
        {"\n\n\n", 4, 1, "a value is missing here"},
    };
    for (const Refusal& c : cases) {
        std::string expected = "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) +
                               ": " + c.message;
        EXPECT_EQ(refusal(c.text), expected) << "input: " << c.text;
    }
}

TEST_F(Json, RefusalWithoutErrorPlaceAndSuccessClearsIt) {
    // With no place for the error text, a refusal still returns null, and nothing is left for the
    // fixture to find.
    EXPECT_EQ(json_parse("[", 1, nullptr), nullptr);
    char* error = (char*)1;
    JsonValue* v = json_parse("[1]", 3, &error);
    // On success the reader overwrites the non-null preset with null, so a caller can test error
    // alone.
    EXPECT_EQ(error, nullptr);
    json_free(v);
    // Absent text reads as empty.
    EXPECT_EQ(refusal(std::string()), "line 1, column 1: a value is missing here");
    v = json_parse(nullptr, 0, &error);
    EXPECT_EQ(v, nullptr);
    EXPECT_STREQ(error, "line 1, column 1: a value is missing here");
    mem_release(error);
}

TEST_F(Json, ReadsByLengthNotNul) {
    const char text[] = "[1,2]xyz";
    // Only the first 5 bytes, "[1,2]", are read. The trailing "xyz" lies outside the length and is
    // never seen.
    JsonValue* v = json_parse(text, 5, nullptr);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->count, 2);
    json_free(v);
    // A NUL inside the length is just a stray byte.
    EXPECT_EQ(refusal(std::string("1\0", 2)), "line 1, column 2: there's something after the end of the value");
    // A NUL inside a string is treated like any other raw control byte and is refused at its own
    // column, 3.
    EXPECT_EQ(refusal(std::string("\"a\0\"", 4)),
              "line 1, column 3: a string can't hold a raw control character; write it as \\n, \\t or \\u00XX");
}

TEST_F(Json, NestingLimit) {
    // Each value, container or scalar, takes one level, and 129 levels are accepted. Here 129
    // lists are read, and the 130th '[' is refused at column 130.
    std::string ok = std::string(129, '[') + std::string(129, ']');
    JsonValue* v = parse(ok);
    json_free(v);
    std::string deep = std::string(130, '[') + std::string(130, ']');
    EXPECT_EQ(refusal(deep), "line 1, column 130: this is nested too deep");
    // A scalar inside 129 containers sits one level too deep as well.
    std::string scalar = std::string(128, '[') + "{\"a\":1}" + std::string(128, ']');
    EXPECT_EQ(refusal(scalar), "line 1, column 134: this is nested too deep");
    std::string scalar_ok = std::string(127, '[') + "{\"a\":1}" + std::string(127, ']');
    v = parse(scalar_ok);
    json_free(v);
    // Far deeper input is refused at the same place, without a deep stack.
    std::string huge(100000, '[');
    // The refusal lands at column 130 however much input follows, so the reader stops at the limit
    // instead of descending further.
    EXPECT_EQ(refusal(huge), "line 1, column 130: this is nested too deep");
}

TEST_F(Json, ReadsScalarsAndStrings) {
    JsonValue* v = parse(" [true, false, null, -0, 1e-400, 0.5, -12, 1E2, 1e+2, 2.5e-07 ] ");
    ASSERT_EQ(v->count, 10);
    EXPECT_EQ(v->items[0]->kind, JSON_BOOL);
    EXPECT_TRUE(v->items[0]->flag);
    EXPECT_FALSE(v->items[1]->flag);
    EXPECT_EQ(v->items[2]->kind, JSON_NULL);
    EXPECT_EQ(v->items[3]->number, 0.0);
    // The reader keeps the sign of -0. The == on the previous line cannot tell -0 from 0, so
    // signbit checks it.
    EXPECT_TRUE(signbit(v->items[3]->number));
    // 1e-400 is smaller than any double and reads as zero without a refusal, unlike 1e999, which
    // is refused as too big.
    EXPECT_EQ(v->items[4]->number, 0.0);
    EXPECT_EQ(v->items[5]->number, 0.5);
    EXPECT_EQ(v->items[6]->number, -12.0);
    EXPECT_EQ(v->items[7]->number, 100.0);
    EXPECT_EQ(v->items[8]->number, 100.0);
    EXPECT_EQ(v->items[9]->number, 2.5e-7);
    json_free(v);

    struct Case {
        const char* text;
        const char* value;
    } strings[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\t\"", "\t"},
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r\"", "\" \\ / \b \f \n \r"},
        {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC"},
        {"\"\xC3\xA9\"", "\xC3\xA9"},
        {"\"\xFF\xFE raw\"", "\xFF\xFE raw"},  // no UTF-8 test is made
        {"\"a long run of plain bytes then \\n an escape and more plain bytes\"",
         "a long run of plain bytes then \n an escape and more plain bytes"},
        {"\"\"", ""},
    };
    for (const Case& c : strings) {
        JsonValue* s = parse(c.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->kind, JSON_STRING);
        EXPECT_STREQ(s->text, c.value) << c.text;
        json_free(s);
    }
}

TEST_F(Json, NumbersReadAsStrtodDoes) {
    // Text forms that take every path of the reader's conversion.
    const char* texts[] = {
        "0", "-0", "7", "123456789012345", "-999999999999999", "1234567890123456", "12345678901234567890",
        "9007199254740993", "18446744073709551616", "0.1", "-65.613616999999977", "1e-320", "4.9e-324",
        "2.4703282292062328e-324", "1.7976931348623157e308", "1e308", "0.000001", "123.456e-5",
        "100000000000000000000000000000000000000000000000000000000000000000000000.5",
        "0.00000000000000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const char* t : texts) {
        JsonValue* v = parse(t);
        ASSERT_TRUE(v);
        double expected = test_read_double(t);
        // Compares bit patterns against the oracle's reading, so -0 against 0, or a last-bit
        // rounding difference, would fail where == might not.
        EXPECT_EQ(memcmp(&v->number, &expected, sizeof expected), 0) << t;
        json_free(v);
    }
}

TEST_F(Json, ReaderFillsObjectsInOrderWithTheUsualGrowth) {
    JsonValue* v = parse("{\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9}");
    ASSERT_EQ(v->count, 9);
    // The reader grows an object's arrays the same way as json_push: nine members leave capacity
    // 16.
    EXPECT_EQ(v->capacity, 16);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(v->keys[i], "k" + std::to_string(i + 1));
        EXPECT_EQ(v->items[i]->number, i + 1);
    }
    json_free(v);
}

TEST_F(Json, DuplicateKeysFoundInLargeObjects) {
    // Many members (the hashed test), keys of many lengths, the repeat at
    // several places; the message points at the repeated key's quote.
    std::string body;
    // Key i is (i % 23) x's followed by the number i. For example, i = 30 gives "xxxxxxx30". The
    // keys vary in length, and all 3000 are distinct.
    for (int i = 0; i < 3000; i++) {
        if (i) body += ",";
        body += "\"" + std::string((size_t)(i % 23), 'x') + std::to_string(i) + "\":" + std::to_string(i);
    }
    JsonValue* v = parse("{" + body + "}");
    ASSERT_EQ(v->count, 3000);
    EXPECT_STREQ(v->keys[2999], (std::string(2999 % 23, 'x') + "2999").c_str());
    json_free(v);
    // The repeats are placed near the start, around small powers of two, in the middle and at the
    // end, to reach each part of the reader's duplicate check.
    for (int repeat : {0, 7, 8, 9, 15, 16, 17, 62, 63, 64, 65, 1500, 2999}) {
        std::string key = "\"" + std::string((size_t)(repeat % 23), 'x') + std::to_string(repeat) + "\"";
        std::string text = "{" + body + "," + key + ":0}";
        // The repeated key's opening quote sits after '{' (column 1), the body, and the joining
        // comma, so its column is 1 + body.size() + 1 + 1.
        size_t column = 1 + body.size() + 1 + 1;
        EXPECT_EQ(refusal(text), "line 1, column " + std::to_string(column) + ": this key is already in the object")
            << repeat;
    }
    // Keys that differ only after an escape or in length are different keys.
    std::string near = "{\"a\":1,\"a\\u0001\":2,\"a\\u0002\":3,\"aa\":4,\"b\":5,\"c\":6,\"d\":7,\"e\":8,\"f\":9,"
                       "\"a\\u0003\":10,\"aaa\":11}";
    v = parse(near);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->count, 11);
    json_free(v);
    EXPECT_EQ(refusal("{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"\\u0061\":0}"),
              "line 1, column 56: this key is already in the object");
}

TEST_F(Json, DuplicateKeysFoundInNestedLargeObjects) {
    // Objects big enough for their own key tables, read inside one another:
    // the inner one's table comes and goes while the outer one's is alive,
    // and the outer one grows its table after that.
    auto object = [](const std::string& prefix, int n, const std::string& nested, int nested_at) {
        std::string s = "{";
        for (int i = 0; i < n; i++) {
            if (i) s += ",";
            s += "\"" + prefix + std::to_string(i) + "\":" + (i == nested_at ? nested : std::to_string(i));
        }
        return s;
    };
    // inner is a complete 80-member object. deeper is an 80-member object whose member in30 holds
    // a complete 70-member object.
    std::string inner = object("in", 80, "0", -1) + "}";
    std::string deeper = object("in", 80, object("deep", 70, "0", -1) + "}", 30) + "}";
    struct Case {
        std::string text;
        // A case whose repeated is null must read successfully.
        const char* repeated;  // the key that comes again, or absent
    };
    const Case cases[] = {
        {object("out", 140, inner, 20) + "}", nullptr},
        {object("out", 140, inner, 20) + ",\"out3\":0}", "\"out3\""},
        {object("out", 140, inner, 20) + ",\"out139\":0}", "\"out139\""},
        {object("out", 140, deeper, 10) + ",\"out25\":0}", "\"out25\""},
        {object("out", 140, object("in", 80, "0", -1) + ",\"in39\":1}", 20) + "}", "\"in39\":1"},
        {object("out", 140, object("in", 40, "0", -1) + ",\"in39\":1}", 20) + "}", "\"in39\":1"},
        {object("out", 140, deeper, 10) + ",\"in3\":0}", nullptr},
    };
    for (const Case& c : cases) {
        if (!c.repeated) {
            JsonValue* v = parse(c.text);
            ASSERT_TRUE(v);
            json_free(v);
            continue;
        }
        // rfind finds the last occurrence, which is the appended repeat. Adding 1 turns its
        // 0-based offset into the expected 1-based column.
        size_t column = c.text.rfind(c.repeated) + 1;
        EXPECT_EQ(refusal(c.text), "line 1, column " + std::to_string(column) + ": this key is already in the object")
            << c.repeated;
    }
}

TEST_F(Json, RefusalsFreeWhatWasBuilt) {
    // The fixture checks that nothing is left; these stop deep inside trees.
    const char* texts[] = {
        "[[1,2,{\"a\":[\"x\",\"y\"]}],{\"b\":{\"c\":[1,2,3,",
        "{\"a\":\"\\u00e9 escaped\",\"b\":\"\\q\"}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":[1,2,x]}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10,\"b\":1}",
        "[\"abc\\ud800\"]",
        "[1,2,3] [",
    };
    // Each text is refused somewhere deep in a partly built tree, or in a second value after a
    // complete one. refusal discards the message, and the fixture then shows every built piece was
    // freed.
    for (const char* t : texts) refusal(t);
}

// ---------------------------------------------------------------------------
// Writer

TEST_F(Json, WritesScalars) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {3.0, "3"}, {-0.0, "-0"}, {0.0, "0"}, {1e15, "1e+15"}, {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"}, {0.1, "0.1"}, {2.5e-7, "2.5e-07"}, {1234.5, "1234.5"},
        {INFINITY, "null"}, {-INFINITY, "null"}, {NAN, "null"}, {1.5e300, "1.5e+300"}, {5e-324, "5e-324"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"}, {12345678901234567890.0, "1.2345678901234567e+19"}, {-1.0 / 3, "-0.3333333333333333"},
        {100.25, "100.25"}, {1e100, "1e+100"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    // Whole values of up to 15 digits are written plain, while 1e15 and above use an exponent.
    // 0.0001 stays plain, but 0.00001 becomes 1e-05. Exponents carry a sign and at least two
    // digits. Infinities and NaN are written as null, and -0 keeps its sign.
    for (const Case& c : cases) {
        JsonValue* v = json_new_number(c.x);
        EXPECT_EQ(json_text(v), c.text);
        json_free(v);
    }
    JsonValue* list = parse("[null,true,false]");
    EXPECT_EQ(json_text(list), "[null,true,false]");
    json_free(list);
    // An absent value is written as null.
    EXPECT_EQ(json_text(nullptr), "null");
}

TEST_F(Json, WritesStringsWithTheirEscapes) {
    const char raw[] = "tab\t lf\n cr\r quote\" backslash\\ slash/ bs\b ff\f one\x01 us\x1f del\x7f e\xC3\xA9";
    JsonValue* v = json_new_string(raw);
    EXPECT_EQ(json_text(v),
              "\"tab\\t lf\\n cr\\r quote\\\" backslash\\\\ slash/ bs\\u0008 ff\\u000c one\\u0001 us\\u001f "
              "del\x7f e\xC3\xA9\"");
    // And it reads back as it was.
    std::string text = json_text(v);
    JsonValue* back = parse(text);
    EXPECT_STREQ(back->text, raw);
    json_free(back);
    json_free(v);
}

TEST_F(Json, CompactForm) {
    EXPECT_EQ(roundtrip(" { \"ok\" : true , \"result\" : { \"a\" : [ 1 , 2 ] } , \"seq\" : 3 } "),
              "{\"ok\":true,\"result\":{\"a\":[1,2]},\"seq\":3}");
    // The compact form drops every blank, including inside empty containers.
    EXPECT_EQ(roundtrip("[ [ ] , { } , [ { } ] ]"), "[[],{},[{}]]");
}

TEST_F(Json, IndentedForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"{\"a\":1,\"b\":[1,2],\"c\":[{\"d\":null}]}",
         "{\n"
         "  \"a\": 1,\n"
         "  \"b\": [1, 2],\n"
         "  \"c\": [\n"
         "    {\n"
         "      \"d\": null\n"
         "    }\n"
         "  ]\n"
         "}\n"},
        {"[[1],[2]]", "[\n  [1],\n  [2]\n]\n"},
        {"[1,\"a\",null]", "[1, \"a\", null]\n"},
        {"{\"e\":{},\"l\":[],\"m\":[[],{}]}", "{\n  \"e\": {},\n  \"l\": [],\n  \"m\": [\n    [],\n    {}\n  ]\n}\n"},
        {"[]", "[]\n"},
        {"{}", "{}\n"},
        {"\"s\"", "\"s\"\n"},
        {"{\"position\":[8,16]}", "{\n  \"position\": [8, 16]\n}\n"},
    };
    // Two spaces indent each level, and a key is followed by ": ". A list holding only scalars
    // stays on one line with ", " separators, while a list holding any container puts each item on
    // its own line. Empty containers stay as [] and {}. The whole output ends with a newline.
    for (const Case& c : cases) {
        JsonValue* v = parse(c.in);
        EXPECT_EQ(write_pretty(v), c.out) << c.in;
        json_free(v);
    }
}

TEST_F(Json, WriterAtALevelAndIntoExistingText) {
    JsonValue* v = parse("{\"a\":[{\"b\":1}]}");
    StrBuf buf = {};
    strbuf_append_text(&buf, "x=");
    json_write_value_into(&buf, v, 1);
    // At level 1 the contents start two levels deep (4 spaces) and the closing brace one level
    // deep (2 spaces). The writer appends after "x=" and adds no final newline.
    EXPECT_STREQ(buf.data, "x={\n    \"a\": [\n      {\n        \"b\": 1\n      }\n    ]\n  }");
    strbuf_release(&buf);
    // The released buffer is appended to again and starts empty, holding only "y=".
    strbuf_append_text(&buf, "y=");
    json_write_into(&buf, v);
    EXPECT_STREQ(buf.data, "y={\"a\":[{\"b\":1}]}");
    strbuf_release(&buf);
    json_free(v);
}

TEST_F(Json, LargeOutputCrossesChunks) {
    // Long strings and many members go past any internal buffering intact.
    JsonValue* o = json_new_object();
    std::string big(20000, 'q');
    // A quote in the middle of a 20000-byte string must be escaped partway through the long run of
    // plain bytes.
    big[10000] = '"';
    for (int i = 0; i < 2000; i++) json_set_number(o, ("key" + std::to_string(i)).c_str(), i * 0.25);
    json_set_string(o, "big", big.c_str());
    for (int pretty = 0; pretty < 2; pretty++) {
        // Both output forms are read back and must equal the source object, covering 2000 numbers
        // and the long string.
        std::string text = pretty ? write_pretty(o) : json_text(o);
        JsonValue* back = parse(text);
        EXPECT_TRUE(json_equal(o, back));
        json_free(back);
    }
    json_free(o);
}

TEST_F(Json, FloatsBecomeTheirShortNumbers) {
    struct Case {
        float f;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {16777216.0f, "16777216"}, {3.4028235e38f, "3.4028235e+38"},
        {1e-45f, "1e-45"}, {-0.0f, "-0"}, {2.5f, "2.5"}, {100.0f, "100"},
    };
    for (const Case& c : cases) {
        // The widened float is written with the float's own digits, for example 0.1f as "0.1" and
        // 1/3 as "0.33333334", not with the longer digits of the widened double.
        JsonValue* v = json_new_number(json_number_from_float(c.f));
        EXPECT_EQ(json_text(v), c.text);
        json_free(v);
    }
    // Non-finite floats stay non-finite, and they would still be written as null.
    EXPECT_TRUE(isinf(json_number_from_float(INFINITY)));
    EXPECT_TRUE(isnan(json_number_from_float(NAN)));
}

}  // namespace

namespace {

// One member of a top-level object found by the pass that builds nothing:
// what it finds, and where, for the shapes a line can have.
TEST(JsonSkim, FindsATopLevelMemberWithoutReadingTheRest) {
    struct Case {
        const char* text;
        JsonSkim want;
        const char* value;  // the span found, for FOUND
    } cases[] = {
        {"{\"token\":\"ab\",\"op\":\"x\"}", JSON_SKIM_FOUND, "\"ab\""},
        {" { \"op\" : [1,{\"token\":\"in\"}] , \"token\" : \"out\" } ", JSON_SKIM_FOUND, "\"out\""},
        {"{\"a\":\"x\\\"}\\\\\",\"token\":7}", JSON_SKIM_FOUND, "7"},
        {"{\"a\":{\"b\":\"}]\"},\"token\":null}", JSON_SKIM_FOUND, "null"},
        {"{\"op\":\"x\"}", JSON_SKIM_ABSENT, nullptr},
        {"{}", JSON_SKIM_ABSENT, nullptr},
        {"[0,0,0]", JSON_SKIM_NOT_OBJECT, nullptr},
        {"\"token\"", JSON_SKIM_NOT_OBJECT, nullptr},
        {"{\"op\" \"x\"}", JSON_SKIM_NOT_OBJECT, nullptr},
        {"{\"op\":1 2}", JSON_SKIM_NOT_OBJECT, nullptr},
        {"{\"op\":\"x\",\"tok", JSON_SKIM_CUT, nullptr},
        {"{\"args\":[[[[", JSON_SKIM_CUT, nullptr},
        {"{\"token\":\"ab", JSON_SKIM_CUT, nullptr},
        {"", JSON_SKIM_CUT, nullptr},
    };
    for (const Case& c : cases) {
        // start and end are byte offsets of the found value, end exclusive, so its text is
        // text[start, end).
        size_t start = 0, end = 0;
        JsonSkim got = json_skim_member(c.text, strlen(c.text), "token", &start, &end);
        EXPECT_EQ(got, c.want) << c.text;
        if (c.value && got == JSON_SKIM_FOUND) {
            EXPECT_EQ(std::string(c.text + start, end - start), c.value) << c.text;
        }
    }
}

TEST(JsonSkim, DeepNestingCostsNoStack) {
    // Bracket depth far beyond the reader's limit of 129 levels is skipped, and the member after
    // it is still found.
    std::string deep = "{\"a\":" + std::string(1000000, '[') + std::string(1000000, ']') + ",\"token\":1}";
    size_t start = 0, end = 0;
    EXPECT_EQ(json_skim_member(deep.data(), deep.size(), "token", &start, &end), JSON_SKIM_FOUND);
}

}  // namespace
