// The reader's own ways, beyond what the text says: numbers converted without
// strtod yet always as strtod does, and trees whose parts share one block of
// memory, which must still behave as separately owned values.
#include "json/json.h"
#include "tests/json_oracle.h"
#include "tests/json_text.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

class JsonRead : public ::testing::Test {
protected:
    void SetUp() override { live_ = mem_live_blocks(); }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_) << "blocks leaked"; }
    int64_t live_ = 0;
};

JsonValue* parse(const std::string& text) {
    char* error = nullptr;
    JsonValue* v = json_parse(text.data(), text.size(), &error);
    EXPECT_TRUE(v) << text << ": " << (error ? error : "");
    mem_release(error);
    return v;
}

// A small generator of our own, so every run reads the same numbers.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

// Reads `text` as one number and holds its bits against the correctly
// rounded reading, which strtod gives where it rounds right.
void expect_as_strtod(const std::string& text) {
    JsonValue* v = json_parse(text.data(), text.size(), nullptr);
    double expected = test_read_double(text.c_str());
    if (!isfinite(expected)) {
        EXPECT_EQ(v, nullptr) << text;  // "too big to hold"
        json_free(v);
        return;
    }
    ASSERT_TRUE(v) << text;
    ASSERT_EQ(v->kind, JSON_NUMBER) << text;
    uint64_t got_bits, expected_bits;
    memcpy(&got_bits, &v->number, 8);
    memcpy(&expected_bits, &expected, 8);
    EXPECT_EQ(got_bits, expected_bits) << text << " read as " << v->number << ", strtod gives " << expected;
    json_free(v);
}

TEST_F(JsonRead, EveryShapeOfNumberReadsAsStrtodDoes) {
    Random random;
    char text[128];
    // Doubles of every exponent written back with 1 to 19 digits: the
    // shortest forms, the round-trip forms and everything between.
    for (int i = 0; i < 60000; i++) {
        uint64_t bits = random.next() & ~((uint64_t)1 << 63);
        double x;
        memcpy(&x, &bits, 8);
        if (!isfinite(x)) continue;
        snprintf(text, sizeof text, "%.*g", 1 + (int)random.below(19), random.below(2) ? -x : x);
        expect_as_strtod(text);
        if (HasFailure()) return;
    }
    // Decimal digits of every length with a point anywhere and an exponent
    // from far below the smallest double to past the largest.
    for (int i = 0; i < 60000; i++) {
        std::string digits;
        int n = 1 + (int)random.below(21);
        for (int k = 0; k < n; k++) digits += (char)('0' + random.below(10));
        if (digits[0] == '0' && n > 1) digits[0] = '1' + (char)random.below(9);
        size_t point = (size_t)random.below((uint64_t)n + 1);
        std::string number = random.below(2) ? "-" : "";
        number += point == 0 || point == (size_t)n ? digits : digits.substr(0, point) + "." + digits.substr(point);
        number += "e" + std::to_string((int)random.below(700) - 360);
        expect_as_strtod(number);
        if (HasFailure()) return;
    }
    // Whole numbers past 2^53, where every other one lies halfway between
    // two doubles, and the edges of the range.
    for (int i = 0; i < 20000; i++) {
        snprintf(text, sizeof text, "%llu", (unsigned long long)((random.next() >> random.below(11)) | (1ull << 53)));
        expect_as_strtod(text);
    }
    for (const char* edge :
         {"2.2250738585072011e-308", "2.2250738585072014e-308", "2.2250738585072012e-308", "4.9406564584124654e-324",
          "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623158e308",
          "1.7976931348623159e308", "9007199254740993", "9007199254740995", "0.1e-342", "9999999999999999999e-343",
          "1e23", "8.98846567431158e307", "0.000000000000000000000000000000000000001", "123456789012345678e-20",
          "7.2057594037927933e16", "3.0000000000000004", "0.30000000000000004", "1.00000000000000011102230246251565"}) {
        expect_as_strtod(edge);
    }
}

// A parsed tree, then edited as any hand-built tree is: members replaced and
// added, lists grown, parts freed or moved out and into other trees, texts
// taken. Each order of freeing must free everything exactly once.
TEST_F(JsonRead, ParsedTreesEditLikeBuiltOnes) {
    const std::string text = R"({"name":"Main","children":[{"name":"A"},{"name":"B","tags":["x","y"]}],"n":1,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6})";
    // Members replaced and added; a list grown past its first room.
    JsonValue* v = parse(text);
    json_set_string(v, "name", "Other");
    json_set_number(v, "added", 7);
    JsonValue* children = json_get(v, "children");
    for (int i = 0; i < 20; i++) json_push(children, json_new_number(i));
    json_set(json_get(v, "children")->items[1], "more", json_new_bool(true));
    EXPECT_EQ(json_text(v), R"({"name":"Other","children":[{"name":"A"},{"name":"B","tags":["x","y"],"more":true},)"
                          R"(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19],"n":1,"k1":1,"k2":2,"k3":3,"k4":4,)"
                          R"("k5":5,"k6":6,"added":7})");
    EXPECT_STREQ(v->keys[0], "name");
    json_free(v);

    // A part moved out into another tree outlives the tree it came from, and
    // the other way round.
    for (int root_first = 0; root_first < 2; root_first++) {
        JsonValue* parsed = parse(text);
        JsonValue* list = json_get(parsed, "children");
        JsonValue* moved = json_take_item(list, 1);  // written as null in its place
        JsonValue* other = json_new_object();
        json_set(other, "moved", moved);
        if (root_first) {
            json_free(parsed);
            EXPECT_EQ(json_text(other), R"({"moved":{"name":"B","tags":["x","y"]}})");
            json_free(other);
        } else {
            json_free(other);
            EXPECT_EQ(json_text(parsed), R"({"name":"Main","children":[{"name":"A"},null],"n":1,"k1":1,"k2":2,)"
                                       R"("k3":3,"k4":4,"k5":5,"k6":6})");
            json_free(parsed);
        }
    }

    // Parts freed first as a reader done with them does, a text taken, and
    // a copy that owns all its own parts.
    JsonValue* parsed = parse(text);
    JsonValue* list = json_get(parsed, "children");
    for (int32_t i = 0; i < list->count; i++) json_free(json_take_item(list, i));
    char* taken = json_take_text(json_get(parsed, "name"));
    EXPECT_STREQ(taken, "Main");
    JsonValue* copy = json_copy(parsed);
    json_free(parsed);
    mem_release(taken);
    EXPECT_EQ(json_text(copy), R"({"name":"","children":[null,null],"n":1,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6})");
    json_free(copy);
}

// Whatever is done to a read tree after reading, freeing its root frees all
// that is still in it, and what was taken out is the taker's own: it
// outlives the tree, or goes first, as a built part would. Each case runs in
// both orders.
TEST_F(JsonRead, PartsAndTextsTakenOutliveTheTreeAndTheTreeFreesWhole) {
    const char* const read = R"({"name":"Main","list":[{"name":"A","tags":["x","y"]},"text",2,[3]],"k":"last"})";
    struct Case {
        const char* what;
        const char* input;  // nullptr: `read`
        // Changes the tree; gives the root to free (the tree, or what now holds it).
        JsonValue* (*edit)(JsonValue* tree, JsonValue** taken, char** text);
        const char* tree_after;
        const char* taken_after;  // nullptr when no value was taken
        const char* text;         // nullptr when no text was taken
    };
    static const Case k_cases[] = {
        {"untouched", nullptr, [](JsonValue* t, JsonValue**, char**) { return t; },
         R"({"name":"Main","list":[{"name":"A","tags":["x","y"]},"text",2,[3]],"k":"last"})", nullptr, nullptr},
        {"a text taken deep inside", nullptr,
         [](JsonValue* t, JsonValue**, char** text) {
             *text = json_take_text(json_get(json_get(t, "list")->items[0], "tags")->items[1]);
             return t;
         },
         R"({"name":"Main","list":[{"name":"A","tags":["x",""]},"text",2,[3]],"k":"last"})", nullptr, "y"},
        {"a text taken and another set in its place", nullptr,
         [](JsonValue* t, JsonValue**, char** text) {
             JsonValue* name = json_get(t, "name");
             *text = json_take_text(name);
             name->text = text_dup("New");
             return t;
         },
         R"({"name":"New","list":[{"name":"A","tags":["x","y"]},"text",2,[3]],"k":"last"})", nullptr, "Main"},
        {"the text of a string read alone", "\"alone\"",
         [](JsonValue* t, JsonValue**, char** text) {
             *text = json_take_text(t);
             return t;
         },
         R"("")", nullptr, "alone"},
        {"a part taken, and a text out of it", nullptr,
         [](JsonValue* t, JsonValue** taken, char** text) {
             *taken = json_take_item(json_get(t, "list"), 0);
             *text = json_take_text(json_get(*taken, "name"));
             return t;
         },
         R"({"name":"Main","list":[null,"text",2,[3]],"k":"last"})", R"({"name":"","tags":["x","y"]})", "A"},
        {"a part freed early", nullptr,
         [](JsonValue* t, JsonValue**, char**) {
             json_free(json_take_item(json_get(t, "list"), 3));
             json_free(json_take_item(json_get(t, "list"), 1));
             return t;
         },
         R"({"name":"Main","list":[{"name":"A","tags":["x","y"]},null,2,null],"k":"last"})", nullptr, nullptr},
        {"built values set and pushed", nullptr,
         [](JsonValue* t, JsonValue**, char**) {
             json_set(t, "k", json_new_list());
             json_push(json_get(json_get(t, "list")->items[0], "tags"), json_new_string("z"));
             json_set_string(json_get(t, "list")->items[0], "more", "m");
             return t;
         },
         R"({"name":"Main","list":[{"name":"A","tags":["x","y","z"],"more":"m"},"text",2,[3]],"k":[]})", nullptr,
         nullptr},
        {"the whole tree put into a built list", nullptr,
         [](JsonValue* t, JsonValue**, char**) {
             JsonValue* list = json_new_list();
             json_push(list, t);
             return list;
         },
         R"([{"name":"Main","list":[{"name":"A","tags":["x","y"]},"text",2,[3]],"k":"last"}])", nullptr, nullptr},
        {"a part of another read tree moved in", nullptr,
         [](JsonValue* t, JsonValue** taken, char**) {
             *taken = parse(R"({"o":["p","q"],"r":"s"})");
             json_set(t, "k", json_take_item(*taken, 0));
             return t;
         },
         R"({"name":"Main","list":[{"name":"A","tags":["x","y"]},"text",2,[3]],"k":["p","q"]})", R"({"o":null,"r":"s"})",
         nullptr},
        {"a part moved out into another read tree", nullptr,
         [](JsonValue* t, JsonValue** taken, char**) {
             *taken = parse(R"({"r":"s"})");
             json_set(*taken, "moved", json_take_item(json_get(t, "list"), 0));
             return t;
         },
         R"({"name":"Main","list":[null,"text",2,[3]],"k":"last"})", R"({"r":"s","moved":{"name":"A","tags":["x","y"]}})",
         nullptr},
    };
    for (const Case& c : k_cases) {
        for (int tree_first = 0; tree_first < 2; tree_first++) {
            SCOPED_TRACE(std::string(c.what) + (tree_first ? ", the tree freed first" : ", the tree freed last"));
            JsonValue* taken = nullptr;
            char* text = nullptr;
            JsonValue* root = c.edit(parse(c.input ? c.input : read), &taken, &text);
            EXPECT_EQ(json_text(root), c.tree_after);
            if (tree_first) json_free(root);
            if (c.taken_after) {
                EXPECT_EQ(json_text(taken), c.taken_after);
            }
            if (c.text) {
                EXPECT_STREQ(text, c.text);
            }
            json_free(taken);
            mem_release(text);
            if (!tree_first) {
                EXPECT_EQ(json_text(root), c.tree_after);
                json_free(root);
            }
        }
    }
}

TEST_F(JsonRead, ARefusalDeepInsideFreesWhatWasRead) {
    std::string big = "{\"list\":[";
    for (int i = 0; i < 3000; i++) big += "{\"k\":\"text " + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "},";
    for (const std::string& text : {big + "]}", big + "{\"k\":1,\"k\":2}]}", big + "\"\\u0000\"]}", big}) {
        char* error = nullptr;
        EXPECT_EQ(json_parse(text.data(), text.size(), &error), nullptr);
        EXPECT_TRUE(error);
        mem_release(error);
    }
}

}  // namespace
