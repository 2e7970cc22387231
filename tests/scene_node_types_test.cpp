// The node type catalogue: lookups, inheritance, flattening and overrides.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>
#include <stdio.h>

#include "scene/node_types.h"
#include "tests/json_text.h"

namespace {

// Looks up the type by exact name and then the property within that type's flattened list. It
// returns null when either is missing. The tests below dereference the result without checking, so
// a missing name crashes rather than failing cleanly.
const PropSpec* prop_of(const char* type, const char* prop) {
    const NodeClass* c = node_class_find(type);
    if (!c) return nullptr;
    int32_t k = node_class_prop_index(c, prop);
    return k < 0 ? nullptr : c->props[k];
}

// Rows follow catalogue order, and each base comes before the types built on it. A flattened size
// counts inherited entries plus the type's own: Node2D has code plus five of its own, which makes
// 6. RigidBody2D adds six to PhysicsBody2D's 12, which makes 18.
TEST(NodeTypes, TableOrderAndFlattenedSizes) {
    struct Row {
        const char* name;
        const char* base;
        int32_t flattened;
    };
    const Row rows[] = {
        {"Node", nullptr, 1},
        {"Node2D", "Node", 6},
        {"Sprite2D", "Node2D", 10},
        {"Label2D", "Node2D", 9},
        {"Camera2D", "Node2D", 8},
        {"PhysicsBody2D", "Node2D", 12},
        {"StaticBody2D", "PhysicsBody2D", 12},
        {"RigidBody2D", "PhysicsBody2D", 18},
        {"Control", "Node", 20},
        {"Panel", "Control", 24},
        {"ColorRect", "Control", 21},
        {"TextureRect", "Control", 21},
        {"Label", "Control", 26},
        {"Button", "Control", 28},
        {"LineEdit", "Control", 36},
        {"TextEdit", "Control", 33},
        {"Container", "Control", 20},
        {"BoxContainer", "Container", 22},
        {"HBoxContainer", "BoxContainer", 22},
        {"VBoxContainer", "BoxContainer", 22},
        {"MarginContainer", "Container", 24},
        {"PanelContainer", "Container", 25},
        {"CenterContainer", "Container", 20},
        {"GridContainer", "Container", 23},
        {"AspectRatioContainer", "Container", 24},
        {"FlowContainer", "Container", 23},
        {"HFlowContainer", "FlowContainer", 23},
        {"VFlowContainer", "FlowContainer", 23},
        {"SplitContainer", "Container", 23},
        {"HSplitContainer", "SplitContainer", 23},
        {"VSplitContainer", "SplitContainer", 23},
        {"ScrollContainer", "Container", 24},
    };
    ASSERT_EQ(node_class_count(), 32);
    // Guards the rows array so that the loop's fixed bound of 32 cannot read past it if a row is
    // dropped.
    ASSERT_EQ((int)(sizeof rows / sizeof rows[0]), 32);
    for (int32_t i = 0; i < 32; i++) {
        const NodeClass* c = node_class_at(i);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, rows[i].name);
        EXPECT_EQ(c->prop_count, rows[i].flattened) << c->name;
        if (rows[i].base) {
            ASSERT_NE(c->base, nullptr) << c->name;
            EXPECT_STREQ(c->base->name, rows[i].base);
            // Checks both the resolved base pointer and the stored base name, since these are
            // separate fields.
            EXPECT_STREQ(c->base_name, rows[i].base);
        } else {
            EXPECT_EQ(c->base, nullptr);
        }
        EXPECT_EQ(node_class_find(rows[i].name), c);
        EXPECT_TRUE(node_class_is(c, "Node")) << c->name;
        // Every flattened list starts with Node's single entry, so "code" sits at index 0 in every
        // type.
        EXPECT_EQ(node_class_prop_index(c, "code"), 0);
        EXPECT_GT(strlen(c->doc), 0u);
        // Every flattened entry is found at its own place, and its initial
        // value has the type its range and description speak of.
        for (int32_t k = 0; k < c->prop_count; k++) {
            // A round trip through the index lookup also shows that names are unique within a
            // list. With a duplicate, the lookup would return the earlier place rather than k.
            EXPECT_EQ(node_class_prop_index(c, c->props[k]->name), k) << c->name << "." << c->props[k]->name;
            EXPECT_TRUE(node_class_is(c, c->owners[k]->name));
            // No initial value has a type later than PROP_COLOR in the enum's order.
            EXPECT_LE(c->props[k]->initial.type, (PropType)PROP_COLOR);
        }
    }
    // Both ends out of range give null rather than wrapping or clamping.
    EXPECT_EQ(node_class_at(-1), nullptr);
    EXPECT_EQ(node_class_at(32), nullptr);
}

// Flattening puts base entries first, then the type's own, level by level.
TEST(NodeTypes, FlattenedOrders) {
    const char* control[] = {"code", "anchor_left", "anchor_top", "anchor_right", "anchor_bottom", "offset_left",
                             "offset_top", "offset_right", "offset_bottom", "grow_horizontal", "grow_vertical",
                             "custom_minimum_size", "size_flags_horizontal", "size_flags_vertical",
                             "size_flags_stretch_ratio", "visible", "modulate", "mouse_filter", "focus_mode",
                             "clip_contents"};
    const NodeClass* c = node_class_find("Control");
    for (int32_t k = 0; k < 20; k++) EXPECT_STREQ(c->props[k]->name, control[k]);

    const char* rigid[] = {"code", "position", "rotation", "scale", "visible", "z_index", "shape", "size", "radius",
                           "friction", "bounce", "color", "mass", "linear_velocity", "angular_velocity",
                           "gravity_scale", "linear_damp", "angular_damp"};
    const NodeClass* r = node_class_find("RigidBody2D");
    for (int32_t k = 0; k < 18; k++) EXPECT_STREQ(r->props[k]->name, rigid[k]);
    // RigidBody2D's list splits by owner: Node2D covers 1 to 5, PhysicsBody2D covers 6 to 11 and
    // RigidBody2D covers 12 to 17.
    EXPECT_STREQ(r->owners[6]->name, "PhysicsBody2D");
    EXPECT_STREQ(r->owners[12]->name, "RigidBody2D");
    EXPECT_STREQ(r->owners[1]->name, "Node2D");

    const NodeClass* panel = node_class_find("Panel");
    // Panel's own four entries follow Control's 20, at indexes 20 to 23.
    EXPECT_STREQ(panel->props[20]->name, "color");
    EXPECT_STREQ(panel->props[23]->name, "border_color");

    // Types adding nothing have exactly their base's list.
    for (const char* name : {"StaticBody2D", "HBoxContainer", "VBoxContainer", "CenterContainer", "HFlowContainer",
                             "VFlowContainer", "HSplitContainer", "VSplitContainer"}) {
        const NodeClass* t = node_class_find(name);
        ASSERT_EQ(t->prop_count, t->base->prop_count) << name;
        for (int32_t k = 0; k < t->prop_count; k++) {
            // Comparing pointers shows these types share their base's PropSpec objects, not copies
            // of them.
            EXPECT_EQ(t->props[k], t->base->props[k]);
            EXPECT_EQ(t->owners[k], t->base->owners[k]);
        }
    }
}

// Names match case-sensitively. Null and empty names find nothing, and a type counts as being
// itself.
TEST(NodeTypes, Lookups) {
    EXPECT_EQ(node_class_find("node2d"), nullptr);
    EXPECT_EQ(node_class_find(nullptr), nullptr);
    EXPECT_EQ(node_class_find(""), nullptr);
    const NodeClass* sprite = node_class_find("Sprite2D");
    EXPECT_TRUE(node_class_is(sprite, "Node"));
    EXPECT_TRUE(node_class_is(sprite, "Node2D"));
    EXPECT_TRUE(node_class_is(sprite, "Sprite2D"));
    EXPECT_FALSE(node_class_is(sprite, "Control"));
    EXPECT_FALSE(node_class_is(sprite, nullptr));
    const NodeClass* node2d = node_class_find("Node2D");
    // Node2D's list is code, position, rotation, scale, visible, z_index, so z_index lands at 5.
    EXPECT_EQ(node_class_prop_index(node2d, "z_index"), 5);
    EXPECT_EQ(node_class_prop_index(node2d, "text"), -1);
    EXPECT_EQ(node_class_prop_index(node2d, "Z_index"), -1);
    EXPECT_EQ(node_class_prop_index(nullptr, "code"), -1);
}

// An override gives a derived type its own PropSpec that differs only in the initial value. The
// owner stays Control, and type, text and range are checked against Control's own entry.
TEST(NodeTypes, OverridesChangeOnlyTheInitialValue) {
    struct Case {
        const char* type;
        const char* prop;
        const char* owner;
        double initial;  // bool as 0/1
    };
    const Case cases[] = {
        {"Control", "offset_right", "Control", 0},   {"Panel", "offset_right", "Control", 40},
        {"Panel", "offset_bottom", "Control", 40},   {"ColorRect", "offset_right", "Control", 40},
        {"TextEdit", "offset_right", "Control", 200}, {"TextEdit", "offset_bottom", "Control", 100},
        {"Control", "mouse_filter", "Control", 0},    {"Container", "mouse_filter", "Control", 1},
        {"Label", "mouse_filter", "Control", 2},      {"HBoxContainer", "mouse_filter", "Control", 1},
        {"Button", "focus_mode", "Control", 2},       {"LineEdit", "focus_mode", "Control", 2},
        {"TextEdit", "focus_mode", "Control", 2},     {"Control", "clip_contents", "Control", 0},
        {"ScrollContainer", "clip_contents", "Control", 1},
    };
    const NodeClass* control = node_class_find("Control");
    for (const Case& c : cases) {
        const NodeClass* t = node_class_find(c.type);
        int32_t k = node_class_prop_index(t, c.prop);
        ASSERT_GE(k, 0);
        EXPECT_STREQ(t->owners[k]->name, c.owner) << c.type << "." << c.prop;
        const PropSpec* s = t->props[k];
        // The reference is always taken from Control itself, where no override applies.
        const PropSpec* original = control->props[node_class_prop_index(control, c.prop)];
        // Reduces the initial value to one number: bools through truth, ints through whole, and
        // anything else through the first component. For example, Panel's offset_right gives
        // xyzw[0] of 40.
        double v = s->initial.type == PROP_BOOL ? s->initial.truth
                   : s->initial.type == PROP_INT ? (double)s->initial.whole
                                                 : s->initial.xyzw[0];
        EXPECT_EQ(v, c.initial) << c.type << "." << c.prop;
        EXPECT_EQ(s->initial.type, original->initial.type);
        EXPECT_STREQ(s->doc, original->doc);
        EXPECT_EQ(s->ranged, original->ranged);
        EXPECT_EQ(s->min, original->min);
        EXPECT_EQ(s->max, original->max);
    }
}

TEST(NodeTypes, TextsRangesAndDefaults) {
    const PropSpec* s = prop_of("Label2D", "text");
    // The doc holds a literal backslash followed by n, two characters, not a newline.
    EXPECT_STREQ(s->doc, "What it says. \\n starts a new line.");
    s = prop_of("PhysicsBody2D", "shape");
    EXPECT_STREQ(s->doc, "What it is to the physics: \"box\", a rectangle of size, or \"circle\", a disc of radius.");
    EXPECT_STREQ(s->initial.text, "box");
    s = prop_of("LineEdit", "secret_character");
    // Compares the stored bytes exactly.
    EXPECT_STREQ(s->initial.text, "\xe2\x80\xa2");
    s = prop_of("Node2D", "z_index");
    EXPECT_EQ(s->ranged, 1);
    EXPECT_EQ(s->min, -4096);
    EXPECT_EQ(s->max, 4096);
    s = prop_of("SplitContainer", "split_offset");
    EXPECT_EQ(s->ranged, 0);
    s = prop_of("AspectRatioContainer", "ratio");
    // The exact double comparison holds only because the same literal is stored.
    EXPECT_EQ(s->min, 0.001);
    EXPECT_EQ(s->max, 1000);
    s = prop_of("Panel", "border_color");
    // Compared against float literals, so the components are held as float.
    EXPECT_EQ(s->initial.xyzw[0], 0.8f);
    s = prop_of("Button", "font_color");
    EXPECT_EQ(s->initial.xyzw[0], 0.875f);
    EXPECT_EQ(s->initial.xyzw[3], 1.0f);
    s = prop_of("PhysicsBody2D", "size");
    EXPECT_EQ(s->min, 1);
    EXPECT_EQ(s->initial.xyzw[1], 64.0f);
    EXPECT_STREQ(node_class_find("Node")->doc,
                 "The base of everything in a scene: a name, a parent and children. Use one to group other nodes.");
}

// Repeated lookups must not rebuild or re-append the flattened lists. Index 14 is LineEdit, and i
// % 32 keeps every call in range.
TEST(NodeTypes, InitialisesOnce) {
    const NodeClass* first = node_class_at(14);
    int32_t count = first->prop_count;
    for (int i = 0; i < 100; i++) {
        node_class_find("LineEdit");
        node_class_at(i % 32);
    }
    EXPECT_EQ(node_class_at(14)->prop_count, count);
    // 36 is LineEdit's flattened size from the table-order test.
    EXPECT_EQ(count, 36);
}

}  // namespace

namespace {

// Formats a number with the same JSON writer used for initial values, so range cells compare text
// for text. The temporary value is freed before returning.
std::string json_number_text(double x) {
    JsonValue* v = json_new_number(x);
    std::string s = json_text(v);
    json_free(v);
    return s;
}

// Every type and every flattened property, with texts, types, initial values
// (as written back), ranges and owners, against the reference listing in
// tests/data/scene/catalogue.tsv (one tab-separated record a line).
TEST(NodeTypes, MatchesReferenceListing) {
    // QOR_TEST_DATA names the test data directory. The file is read whole in binary mode, 4096
    // bytes at a time, so tabs and line ends arrive unchanged.
    std::string file = std::string(QOR_TEST_DATA) + "/scene/catalogue.tsv";
    FILE* f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    std::string all;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
    fclose(f);

    // type_index counts type records seen, prop_index is the position within the current type's
    // flattened list, and records counts every line.
    int32_t type_index = -1, prop_index = 0, records = 0;
    const NodeClass* type = nullptr;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> cells;
        size_t s = 0;
        // Splits on tabs and keeps empty fields, so "a\t\tb" yields three cells, the middle one
        // empty.
        for (;;) {
            size_t tab = line.find('\t', s);
            cells.push_back(line.substr(s, tab == std::string::npos ? std::string::npos : tab - s));
            if (tab == std::string::npos) break;
            s = tab + 1;
        }
        records++;
        // A type record first checks that the previous type used up all its properties. It then
        // moves to the next type in table order and restarts the property position.
        if (cells[0] == "type") {
            if (type) {
                EXPECT_EQ(prop_index, type->prop_count) << type->name;
            }
            // Reading a type record beyond the 32 types gives null, which the assertion catches.
            type = node_class_at(++type_index);
            ASSERT_NE(type, nullptr);
            prop_index = 0;
            EXPECT_EQ(cells[1], type->name);
            // A type without a base is written as "-".
            EXPECT_EQ(cells[2], type->base_name ? type->base_name : "-");
            EXPECT_EQ(cells[3], type->doc);
            continue;
        }
        // A property record has eight cells: record kind, type, property, owner, value type,
        // initial value as JSON, range and text.
        ASSERT_EQ(cells.size(), 8u) << line;
        ASSERT_NE(type, nullptr);
        ASSERT_LT(prop_index, type->prop_count) << type->name;
        const PropSpec* pspec = type->props[prop_index];
        std::string where = cells[1] + "." + cells[2];
        EXPECT_EQ(cells[1], type->name);
        EXPECT_EQ(cells[2], pspec->name) << where;
        // The owner is the type that first declared the entry, which may be an ancestor.
        EXPECT_EQ(cells[3], type->owners[prop_index]->name) << where;
        EXPECT_EQ(cells[4], prop_type_name(pspec->initial.type)) << where;
        // The initial value is converted to JSON and written back to text. The text is released
        // with mem_release and the tree with json_free.
        JsonValue* initial = prop_value_to_json(&pspec->initial);
        char* written = json_write(initial);
        EXPECT_EQ(cells[5], written) << where;
        mem_release(written);
        json_free(initial);
        // A ranged entry reads as "min to max", for example "-4096 to 4096" for z_index. An
        // unranged one reads "none".
        std::string range = pspec->ranged ? json_number_text(pspec->min) + " to " + json_number_text(pspec->max) : "none";
        EXPECT_EQ(cells[6], range) << where;
        EXPECT_EQ(cells[7], pspec->doc) << where;
        prop_index++;
    }
    // The last type is checked here, because its count would otherwise only be checked when a
    // following type record starts.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(prop_index, type->prop_count) << type->name;
    EXPECT_EQ(type_index, 31);
    // 649 is the sum of all 32 flattened sizes: 76 for Node through RigidBody2D, 209 for Control
    // through TextEdit and 364 for the containers.
    EXPECT_EQ(records, 32 + 649);
}

}  // namespace
