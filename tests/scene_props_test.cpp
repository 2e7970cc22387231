// Property values: JSON input with its exact refusals, output forms, equality.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <string>

#include "scene/node_types.h"
#include "scene/props.h"

namespace {

// Finds the PropSpec that node type `type` gives to property `prop` by looking up the class and
// then the property's index; the two checks name whichever of the type or the property wasn't
// found.
const PropSpec* spec_of(const char* type, const char* prop) {
    const NodeClass* c = node_class_find(type);
    EXPECT_NE(c, nullptr) << type;
    int32_t k = node_class_prop_index(c, prop);
    EXPECT_GE(k, 0) << prop;
    return c->props[k];
}

// Parses the whole text, with its length taken by strlen; on failure the parser's message is added
// to the test output. The value returned belongs to the caller, who frees it with json_free.
JsonValue* parse(const char* text) {
    char* error = nullptr;
    JsonValue* v = json_parse(text, strlen(text), &error);
    EXPECT_NE(v, nullptr) << text << ": " << (error ? error : "");
    // The parser's message is only used in the failure text above, so it is released at once.
    mem_release(error);
    return v;
}

// Turns a value into a JSON tree, writes that tree as compact text and copies the text out. Both
// the tree and the text are freed here, so the live-block check at teardown is not affected.
std::string to_json_text(const PropValue* v) {
    JsonValue* j = prop_value_to_json(v);
    char* text = json_write(j);
    std::string out = text;
    mem_release(text);
    json_free(j);
    return out;
}

// Parses `given` for the property and gives either the value written back
// as compact JSON, or "!" and the refusal message.
std::string parse_result(const char* type, const char* prop, const char* given) {
    // A null `given` stands for a missing value, so prop_value_parse receives no JSON at all.
    JsonValue* json = given ? parse(given) : nullptr;
    PropValue v = {};
    char* message = nullptr;
    std::string out;
    // On success no message may be set, and the parsed value owns memory that is freed once it has
    // been written back. A refusal gives "!" followed by the message.
    if (prop_value_parse(spec_of(type, prop), json, &v, &message)) {
        EXPECT_EQ(message, nullptr);
        out = to_json_text(&v);
        prop_value_free(&v);
    } else {
        // "(no message)" marks a refusal that came without a message, so the mismatch shows in the
        // output.
        out = std::string("!") + (message ? message : "(no message)");
    }
    // The message and the JSON are released on both paths.
    mem_release(message);
    json_free(json);
    return out;
}

// node_class_at(0) is called before the count of live blocks is taken, so whatever that call
// allocates isn't counted against a test. TearDown expects the same count again, so every test
// must free everything it allocates.
class PropsTest : public ::testing::Test {
protected:
    int64_t live = 0;
    void SetUp() override {
        node_class_at(0);
        live = mem_live_blocks();
    }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live); }
};

TEST_F(PropsTest, TypeNamesAndDescriptions) {
    const char* names[] = {"bool", "int", "float", "string", "vec2", "vec3", "color"};
    // Type numbers 0 to 6 name bool, int, float, string, vec2, vec3 and color in that order.
    for (PropType t = 0; t < 7; t++) EXPECT_STREQ(prop_type_name(t), names[t]);
    EXPECT_STREQ(prop_type_describe(PROP_INT), "a whole number");
    EXPECT_STREQ(prop_type_describe(PROP_VEC3), "a list of three numbers, [x, y, z]");
    EXPECT_STREQ(prop_type_describe(PROP_COLOR),
                 "a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1");
    // Numbers past the last type, such as 7 or all bits set, give "?" for both the name and the
    // description.
    EXPECT_STREQ(prop_type_name(7), "?");
    EXPECT_STREQ(prop_type_describe(0xFFFFFFFFu), "?");
}

TEST_F(PropsTest, ParseAcceptsAndRefuses) {
    struct Case {
        const char* type;
        const char* prop;
        const char* given;  // JSON, or absent for a missing value
        const char* expect; // the value written back, or "!" and the message
    };
    // Whole numbers take 3.0 as 3 but refuse 2.5 and 1e300, and a refused value is echoed in
    // compact form, such as 1e+300. split_offset accepts up to 2^53 (9007199254740992) either way
    // and refuses 2^53 + 2. Floats refuse 1e39 even though it is a valid JSON number, while
    // 3.4028234663852886e38 is written back as 3.4028235e+38. A range refusal reads "is from A to
    // B, and X isn't".
    const Case cases[] = {
        // int
        {"Node2D", "z_index", "2.5", "!z_index should be a whole number, and is 2.5."},
        {"Node2D", "z_index", "3.0", "3"},
        {"Node2D", "z_index", "1e300", "!z_index should be a whole number, and is 1e+300."},
        {"Node2D", "z_index", "5000", "!z_index is from -4096 to 4096, and 5000 isn't."},
        {"Node2D", "z_index", "-4096", "-4096"},
        {"Node2D", "z_index", "\"3\"", "!z_index should be a whole number, and is \"3\"."},
        {"Node2D", "z_index", nullptr, "!z_index should be a whole number, and is missing."},
        {"SplitContainer", "split_offset", "9007199254740992", "9007199254740992"},
        {"SplitContainer", "split_offset", "-9007199254740992", "-9007199254740992"},
        {"SplitContainer", "split_offset", "9007199254740994",
         "!split_offset should be a whole number, and is 9007199254740994."},
        // float
        {"Node2D", "rotation", "1e39", "!rotation should be a number, and is 1e+39."},
        {"Node2D", "rotation", "3.4028234663852886e38", "3.4028235e+38"},
        {"Node2D", "rotation", "0.6", "0.6"},
        {"Node2D", "rotation", "true", "!rotation should be a number, and is true."},
        {"LineEdit", "caret_blink_interval", "0.01", "!caret_blink_interval is from 0.05 to 60, and 0.01 isn't."},
        // vec2
        {"Node2D", "position", "[1, 2, 3]", "!position should be a list of two numbers, [x, y], and is [1,2,3]."},
        {"Node2D", "position", "[1, \"2\"]", "!position should be a list of two numbers, [x, y], and is [1,\"2\"]."},
        {"Node2D", "position", "[1e39, 0]", "!position should be a list of two numbers, [x, y], and is [1e+39,0]."},
        {"Node2D", "position", "[8, 16]", "[8,16]"},
        {"Node2D", "position", "[-0, 0]", "[-0,0]"},
        {"Sprite2D", "size", "[10, -1]", "!size is from 0 to 1000000, and [10,-1] isn't."},
        {"Camera2D", "zoom", "[0.0005, 1]", "!zoom is from 0.001 to 1000, and [0.0005,1] isn't."},
        // string
        {"Label", "text", "\"\"", "\"\""},
        {"Label", "text", "12", "!text should be a string, and is 12."},
        {"Label", "text", "\"h\\u00e9\"", "\"h\xc3\xa9\""},
        // bool
        {"Node2D", "visible", "false", "false"},
        {"Node2D", "visible", "0", "!visible should be true or false, and is 0."},
        {"Node2D", "visible", "null", "!visible should be true or false, and is null."},
        // color
        {"Sprite2D", "modulate", "\"#FF8000\"", "\"#ff8000\""},
        {"Sprite2D", "modulate", "\"#f80\"",
         "!modulate should be a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1,"
         " and is \"#f80\"."},
        {"Sprite2D", "modulate", "\"#ff80zz\"",
         "!modulate should be a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1,"
         " and is \"#ff80zz\"."},
        {"Sprite2D", "modulate", "\"ff8000a\"",
         "!modulate should be a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1,"
         " and is \"ff8000a\"."},
        {"Sprite2D", "modulate", "[1, 0.5, 0]", "[1,0.5,0,1]"},
        {"Sprite2D", "modulate", "[1, 1, 1]", "\"#ffffff\""},
        {"Sprite2D", "modulate", "\"#ffffff80\"", "\"#ffffff80\""},
        {"Sprite2D", "modulate", "\"#FFFFFFff\"", "\"#ffffff\""},
        {"Sprite2D", "modulate", "[2, 0, 0, 1]", "[2,0,0,1]"},
        {"Sprite2D", "modulate", "[-0.5, 0, 0, 1]", "!modulate is from 0 to 1000000, and [-0.5,0,0,1] isn't."},
        {"Sprite2D", "modulate", "[1, 1]",
         "!modulate should be a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1,"
         " and is [1,1]."},
    };
    // In the colour cases, "#FF8000" comes back in lower case, and a full alpha of ff is dropped.
    // [1,1,1] is written as "#ffffff", but [1,0.5,0] stays a list with alpha 1 added. A short
    // "#f80" or a hex string without its # is refused, and a component of 2 passes while one of
    // -0.5 gets the range message.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_result(c.type, c.prop, c.given), c.expect) << c.type << "." << c.prop << " = "
                                                                   << (c.given ? c.given : "(missing)");
    }
}

// prop_value_from_json checks only the JSON's shape and gives no message, so no range is applied
// here. A three-number colour gets alpha 1, and the green of "#FF8000" is stored as 128/255.
TEST_F(PropsTest, FromJsonStoresComponents) {
    JsonValue* j = parse("[1, 0.5, 0]");
    PropValue v = {};
    ASSERT_TRUE(prop_value_from_json(PROP_COLOR, j, &v));
    EXPECT_EQ(v.xyzw[0], 1.0f);
    EXPECT_EQ(v.xyzw[1], 0.5f);
    EXPECT_EQ(v.xyzw[3], 1.0f);
    json_free(j);

    j = parse("\"#FF8000\"");
    ASSERT_TRUE(prop_value_from_json(PROP_COLOR, j, &v));
    EXPECT_EQ(v.xyzw[1], 128.0f / 255.0f);
    EXPECT_EQ(v.xyzw[3], 1.0f);
    json_free(j);

    // A colour component of 2 passes the JSON check; only ranges bound it.
    j = parse("[2, 2, 2, 2]");
    EXPECT_TRUE(prop_value_from_json(PROP_COLOR, j, &v));
    json_free(j);

    // 3.7 is accepted as a float and stored as 3.7f. It is refused as an int, since it isn't
    // whole, and as a string, and type 7 is refused outright.
    j = parse("3.7");
    EXPECT_TRUE(prop_value_from_json(PROP_FLOAT, j, &v));
    EXPECT_EQ(v.xyzw[0], 3.7f);
    EXPECT_FALSE(prop_value_from_json(PROP_INT, j, &v));
    EXPECT_FALSE(prop_value_from_json(PROP_STRING, j, &v));
    EXPECT_FALSE(prop_value_from_json(7, j, &v));
    json_free(j);
    // A missing value is refused for bool as well.
    EXPECT_FALSE(prop_value_from_json(PROP_BOOL, nullptr, &v));
}

// Colours with alpha 1 are written as hex in these cases: 0.8 × 255 is 204, written cc. For 0.1 ×
// 255 the result is 25.5, and 0.5 × 255 gives 127.5, so those colours are written as four-number
// lists.
TEST_F(PropsTest, OutputForms) {
    PropValue v = {};
    v.type = PROP_COLOR;
    float cases[][4] = {{1, 1, 1, 1}, {0.8f, 0.8f, 0.8f, 1}, {0.1f, 0.1f, 0.1f, 0.6f}, {1, 0.5f, 0, 1}};
    const char* expect[] = {"\"#ffffff\"", "\"#cccccc\"", "[0.1,0.1,0.1,0.6]", "[1,0.5,0,1]"};
    for (int i = 0; i < 4; i++) {
        memcpy(v.xyzw, cases[i], sizeof v.xyzw);
        EXPECT_EQ(to_json_text(&v), expect[i]);
    }
    v.type = PROP_FLOAT;
    v.xyzw[0] = 0.6f;
    // The float is written in its shortest form, "0.6", and not with the float's extra digits.
    EXPECT_EQ(to_json_text(&v), "0.6");
    v.type = PROP_VEC3;
    v.xyzw[0] = 1; v.xyzw[1] = -2.5f; v.xyzw[2] = 0.1f;
    EXPECT_EQ(to_json_text(&v), "[1,-2.5,0.1]");
    // The value is reset so that an int case starts from a cleared value; -2^53 is written
    // exactly.
    v = {};
    v.type = PROP_INT;
    v.whole = -9007199254740992LL;
    EXPECT_EQ(to_json_text(&v), "-9007199254740992");
    v = {};
    v.type = PROP_STRING;  // an absent text reads as ""
    EXPECT_EQ(to_json_text(&v), "\"\"");
    // A bool is written from `truth`.
    v.type = PROP_BOOL;
    v.truth = 1;
    EXPECT_EQ(to_json_text(&v), "true");
}

// Only as many components as the type has are compared, bit for bit. That makes -0 and 0 unequal
// and two NaNs with the same bits equal, while component 2 is ignored for a vec2. Values of
// different types are never equal.
TEST_F(PropsTest, EqualityIsBitForBit) {
    PropValue a = {}, b = {};
    a.type = b.type = PROP_VEC2;
    b.xyzw[0] = -0.0f;
    EXPECT_FALSE(prop_value_equal(&a, &b));
    b.xyzw[0] = 0.0f;
    EXPECT_TRUE(prop_value_equal(&a, &b));
    a.xyzw[2] = 5;  // beyond a vec2's components
    EXPECT_TRUE(prop_value_equal(&a, &b));
    a.xyzw[0] = b.xyzw[0] = nanf("");
    EXPECT_TRUE(prop_value_equal(&a, &b));
    b.type = PROP_VEC3;
    EXPECT_FALSE(prop_value_equal(&a, &b));

    PropValue s = {}, t = {};
    s.type = t.type = PROP_STRING;
    t.text = text_dup("");
    EXPECT_TRUE(prop_value_equal(&s, &t));  // absent counts as ""
    PropValue u = prop_value_copy(&s);       // absent becomes a new ""
    // The copy gets its own "", a pointer distinct from t's.
    ASSERT_NE(u.text, nullptr);
    EXPECT_STREQ(u.text, "");
    EXPECT_NE(u.text, t.text);
    prop_value_free(&u);
    prop_value_free(&t);
    // Freeing a value clears its text pointer.
    EXPECT_EQ(t.text, nullptr);
    prop_value_free(&t);  // twice is harmless

    // Ints compare by `whole`: 1 and 0 differ.
    PropValue i = {}, j = {};
    i.type = j.type = PROP_INT;
    i.whole = 1;
    EXPECT_FALSE(prop_value_equal(&i, &j));
}

}  // namespace
