// The node type catalogue as data: 32 types in table order (a base always
// stands before the types that come from it), each with its own properties in
// declaration order and the inherited properties whose initial value it changes.
// Records read by name: prop (any value), prop_in (a range), prop_override
// (an inherited property's description and range, another initial value).
// node_types.cpp flattens this once at first use.
#include "scene/node_types.h"

// Declared with the same type as in node_types.cpp, so the definition at the end of this file is
// the one that file writes into at first use. It is neither const nor constexpr, unlike the
// property arrays, because its base, props, owners and prop_count are filled in place at run time.
extern NodeClass g_node_classes[NODE_CLASS_COUNT];

// Each wrapper tags its initial value with a PropValue type, and prop_override compares that tag
// with the inherited one. Writing pv_int where the base has pv_float therefore stops the build.
// All are constexpr, so the arrays below are built at compile time.
static constexpr PropValue pv_bool(bool b) { return PropValue(PROP_BOOL, b); }
// An integer literal such as pv_int(16) widens to int64_t. It is the PROP_INT tag, not the C++
// type, that prop_override checks.
static constexpr PropValue pv_int(int64_t w) { return PropValue(PROP_INT, w); }
// The single float is passed in the same four-float shape as pv_vec2 and pv_color, with the unused
// places zero.
static constexpr PropValue pv_float(float x) { return PropValue(PROP_FLOAT, x, 0.0f, 0.0f, 0.0f); }
// Two floats with the last two places zero. For example, pv_vec2(64.0f, 64.0f) is the default size
// of a Sprite2D and of a physics box.
static constexpr PropValue pv_vec2(float x, float y) { return PropValue(PROP_VEC2, x, y, 0.0f, 0.0f); }
// Every call below passes a string literal, which lasts for the whole run as the catalogue does.
static constexpr PropValue pv_string(const char* s) { return PropValue(PROP_STRING, s); }
// The channels are given directly as floats. For example, pv_color(0.1f, 0.1f, 0.1f, 0.6f) is the
// translucent dark fill shared by Panel, Button, LineEdit, TextEdit and PanelContainer.
static constexpr PropValue pv_color(float r, float g, float b, float a) { return PropValue(PROP_COLOR, r, g, b, a); }
// Opaque colour from hexadecimal pairs, each k / 255 as a 32-bit float, as "#rrggbb" reads.
static constexpr PropValue pv_hex(int r, int g, int b) {
    // Each channel is divided by 255 in float, so 0xff gives exactly 1.0f and 0xcc, which is 204,
    // gives 0.8f. Alpha is always 1.0f, so this form can't make a translucent colour.
    return PropValue(PROP_COLOR, (float)r / 255.0f, (float)g / 255.0f, (float)b / 255.0f, 1.0f);
}

// A property any value of its type suits.
static constexpr PropSpec prop(const char* name, PropValue initial, const char* doc) {
    // ranged is 0 here, and the zero min and max carry no limit. That flag is what sets this entry
    // apart from one built by prop_in.
    return PropSpec{name, initial, doc, 0, 0.0, 0.0};
}
// A property held within min..max, both inclusive.
static constexpr PropSpec prop_in(const char* name, PropValue initial, double min, double max, const char* doc) {
    // ranged is 1. min and max are doubles, so the same pair is written for int, float, vec2 and
    // colour properties alike. Examples are z_index at -4096..4096 and zoom at 0.001..1000.
    return PropSpec{name, initial, doc, 1, min, max};
}

// strcmp can't be used in a constant expression, so this walks both strings by hand for
// prop_override. It advances while the characters agree and a has not ended. For example,
// "focus_mode" against "focus" stops at '_' facing the terminator and gives false.
static constexpr bool text_is(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    // Both sides at their terminator means every character matched. Any earlier stop leaves two
    // different characters.
    return *a == *b;
}

// An inherited property of `base` with another initial value: its type,
// description and range are the inherited ones, written once. A name that
// isn't there, or a value of another type, stops the build.
template <size_t N>
static constexpr PropSpec prop_override(const PropSpec (&base)[N], const char* name, PropValue initial) {
    // Scans the base array in order and returns at the first name match. The result keeps the
    // inherited name pointer, doc, ranged, min and max, and takes only the new initial value.
    // Because the name is the base's own text, the strcmp in node_classes_init finds the matching
    // entry in the flattened list.
    for (const PropSpec& inherited : base) {
        if (!text_is(inherited.name, name)) continue;
        // A throw can't be evaluated in a constant expression, so for a constexpr array this makes
        // the build fail. For example, prop_override(k_control_props, "focus_mode",
        // pv_float(2.0f)) stops it, since focus_mode is PROP_INT.
        if (inherited.initial.type != initial.type) throw "an override keeps the inherited property's type";
        return PropSpec{inherited.name, initial, inherited.doc, inherited.ranged, inherited.min, inherited.max};
    }
    // Reached only when no entry of base has the name, such as a misspelt property, and it fails
    // the build in the same way. Only the array passed is searched, not its ancestors' arrays, so
    // overriding Node's code would need k_node_props.
    throw "an override names a property of the base";
}

// Node
static constexpr PropSpec k_node_props[] = {
    prop("code", pv_string(""),
        "The behaviour that runs this node while the game plays: a name the game's C code registered. Empty for none."),
};

// Node2D
static constexpr PropSpec k_node2d_props[] = {
    prop("position", pv_vec2(0.0f, 0.0f),
        "Where it is, in pixels from its parent. x goes right and y goes down."),
    prop("rotation", pv_float(0.0f),
        "Its turn in degrees, clockwise."),
    prop("scale", pv_vec2(1.0f, 1.0f),
        "How much bigger it's drawn along x and y. Its children are scaled with it."),
    prop("visible", pv_bool(true),
        "A hidden node isn't drawn, and neither are its children."),
    prop_in("z_index", pv_int(0), -4096, 4096,
        "Draw order. Higher is drawn on top; it adds to the parent's."),
};

// Sprite2D
static constexpr PropSpec k_sprite2d_props[] = {
    prop("texture", pv_string(""),
        "A PNG or JPEG file, relative to the scene file. Empty draws a plain rectangle of size."),
    prop_in("size", pv_vec2(64.0f, 64.0f), 0, 1000000,
        "Its size in pixels when it has no texture. With one, it's the texture's size."),
    prop_in("modulate", pv_hex(0xff, 0xff, 0xff), 0, 1000000,
        "Its tint. The texture's colours are multiplied by it."),
    prop("centered", pv_bool(true),
        "True puts its middle on its position. False puts its top left corner there."),
};

// Label2D
static constexpr PropSpec k_label2d_props[] = {
    prop("text", pv_string(""),
        "What it says. \\n starts a new line."),
    prop_in("font_size", pv_int(16), 1, 512,
        "The height of its letters in pixels."),
    prop_in("modulate", pv_hex(0xff, 0xff, 0xff), 0, 1000000,
        "The colour of its letters."),
};

// Camera2D
static constexpr PropSpec k_camera2d_props[] = {
    prop_in("zoom", pv_vec2(1.0f, 1.0f), 0.001, 1000,
        "How much bigger the game looks through it. [2, 2] shows half as much, twice the size."),
    prop("enabled", pv_bool(true),
        "Whether the game looks through this camera."),
};

// PhysicsBody2D
static constexpr PropSpec k_physics_body2d_props[] = {
    prop("shape", pv_string("box"),
        "What it is to the physics: \"box\", a rectangle of size, or \"circle\", a disc of radius."),
    prop_in("size", pv_vec2(64.0f, 64.0f), 1, 1000000,
        "A box's width and height in pixels. 100 pixels are a metre."),
    prop_in("radius", pv_float(32.0f), 0.5, 1000000,
        "A circle's radius in pixels."),
    prop_in("friction", pv_float(0.6f), 0, 100,
        "How much it grips what it touches. 0 is ice. Two bodies use the square root of theirs multiplied."),
    prop_in("bounce", pv_float(0.0f), 0, 1,
        "How much of its speed it keeps when it lands. 0 doesn't bounce, 1 bounces back as fast as it came. The larger of two bodies' is used."),
    prop_in("color", pv_color(0.55f, 0.75f, 0.95f, 1.0f), 0, 1000000,
        "The colour its shape is drawn in."),
};

// RigidBody2D
static constexpr PropSpec k_rigid_body2d_props[] = {
    prop_in("mass", pv_float(0.0f), 0, 1000000000,
        "Its mass in kilograms. 0 works it out from its shape, as if it were a metre thick and made of water."),
    prop("linear_velocity", pv_vec2(0.0f, 0.0f),
        "How fast it's moving, in pixels a second. The physics writes it every frame; set it to throw the body."),
    prop("angular_velocity", pv_float(0.0f),
        "How fast it's turning, in degrees a second, clockwise."),
    prop("gravity_scale", pv_float(1.0f),
        "How much gravity pulls on it. 0 floats."),
    prop_in("linear_damp", pv_float(0.0f), 0, 1000,
        "How fast its speed dies away by itself, per second."),
    prop_in("angular_damp", pv_float(0.0f), 0, 1000,
        "How fast its turning dies away by itself, per second."),
};

// Control
static constexpr PropSpec k_control_props[] = {
    prop_in("anchor_left", pv_float(0.0f), 0, 1,
        "Where its left edge is measured from, as a part of its parent's width: 0 is the parent's left edge, 1 its right edge, 0.5 the middle. A top Control's parent is the game's view. Ignored inside a container."),
    prop_in("anchor_top", pv_float(0.0f), 0, 1,
        "Where its top edge is measured from, as a part of its parent's height: 0 is the parent's top, 1 its bottom."),
    prop_in("anchor_right", pv_float(0.0f), 0, 1,
        "Where its right edge is measured from. 1 makes it follow the parent's right edge. Kept at or past anchor_left."),
    prop_in("anchor_bottom", pv_float(0.0f), 0, 1,
        "Where its bottom edge is measured from. 1 makes it follow the parent's bottom edge. Kept at or past anchor_top."),
    prop("offset_left", pv_float(0.0f),
        "Pixels from its left anchor to its left edge. With the anchors at 0 this is its x."),
    prop("offset_top", pv_float(0.0f),
        "Pixels from its top anchor to its top edge. With the anchors at 0 this is its y."),
    prop("offset_right", pv_float(0.0f),
        "Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge."),
    prop("offset_bottom", pv_float(0.0f),
        "Pixels from its bottom anchor to its bottom edge."),
    prop_in("grow_horizontal", pv_int(1), 0, 2,
        "Which way it grows when its content needs more width than its anchors and offsets give: 0 to the left, 1 to the right, 2 both ways."),
    prop_in("grow_vertical", pv_int(1), 0, 2,
        "Which way it grows when it needs more height: 0 up, 1 down, 2 both ways."),
    prop_in("custom_minimum_size", pv_vec2(0.0f, 0.0f), 0, 1000000,
        "It's never smaller than this, in pixels, wherever it is."),
    prop_in("size_flags_horizontal", pv_int(1), 0, 15,
        "How a container sizes it across: 0 its minimum width at the start of its share, 1 fill its share, 4 its minimum in the middle, 8 its minimum at the end. Add 2 for its share to take part of what's left over: 3 is fill and expand."),
    prop_in("size_flags_vertical", pv_int(1), 0, 15,
        "How a container sizes it up and down. The same numbers as size_flags_horizontal."),
    prop_in("size_flags_stretch_ratio", pv_float(1.0f), 0, 1000000,
        "Its part of what expanding siblings share: one with 2 gets twice what one with 1 does."),
    prop("visible", pv_bool(true),
        "A hidden Control isn't drawn, takes no room in a container and can't be clicked, and neither can its children."),
    prop_in("modulate", pv_hex(0xff, 0xff, 0xff), 0, 1000000,
        "Its tint, and its children's. Alpha fades it."),
    prop_in("mouse_filter", pv_int(0), 0, 2,
        "What the mouse does to it: 0 it takes clicks and nothing behind it gets them, 1 the same but a click it has no use for goes on to its parent, 2 the mouse passes through as if it weren't there."),
    prop_in("focus_mode", pv_int(0), 0, 2,
        "Whether it can be the one the keyboard or gamepad acts on: 0 never, 1 when clicked, 2 by click and by Tab."),
    prop("clip_contents", pv_bool(false),
        "True draws nothing of its children outside its rectangle, and lets nothing outside it be clicked."),
};

// Panel
static constexpr PropSpec k_panel_props[] = {
    prop_in("color", pv_color(0.1f, 0.1f, 0.1f, 0.6f), 0, 1000000,
        "The colour it's filled with."),
    prop_in("corner_radius", pv_int(3), 0, 1024,
        "How round its corners are, in pixels. 0 is square."),
    prop_in("border_width", pv_int(0), 0, 1024,
        "The width of the line round its edge, in pixels. 0 for none."),
    prop_in("border_color", pv_hex(0xcc, 0xcc, 0xcc), 0, 1000000,
        "The colour of the line round its edge."),
};

// A Control's offsets all default to 0, which at the default anchors gives a rectangle of no size.
// Per the offset descriptions (x plus width with anchors at 0), raising offset_right and
// offset_bottom to 40 makes a new Panel 40 by 40 pixels at its parent's top left.
static constexpr PropSpec k_panel_overrides[] = {
    prop_override(k_control_props, "offset_right", pv_float(40.0f)),
    prop_override(k_control_props, "offset_bottom", pv_float(40.0f)),
};

// ColorRect
static constexpr PropSpec k_color_rect_props[] = {
    prop_in("color", pv_hex(0xff, 0xff, 0xff), 0, 1000000,
        "The colour it's filled with."),
};

// Gives ColorRect the same 40 by 40 starting size as Panel. The entries are made from
// k_control_props rather than from Panel's, because ColorRect comes straight from Control.
static constexpr PropSpec k_color_rect_overrides[] = {
    prop_override(k_control_props, "offset_right", pv_float(40.0f)),
    prop_override(k_control_props, "offset_bottom", pv_float(40.0f)),
};

// TextureRect
static constexpr PropSpec k_texture_rect_props[] = {
    prop("texture", pv_string(""),
        "A PNG or JPEG file, relative to the scene file, stretched over its rectangle. It's never smaller than the picture."),
};

// Label
static constexpr PropSpec k_label_props[] = {
    prop("text", pv_string(""),
        "What it says. \\n starts a new line. It's never smaller than its text."),
    prop_in("font_size", pv_int(16), 1, 512,
        "The height of its letters in pixels."),
    prop_in("font_color", pv_hex(0xff, 0xff, 0xff), 0, 1000000,
        "The colour of its letters."),
    prop_in("horizontal_alignment", pv_int(0), 0, 2,
        "Where each line sits across its rectangle: 0 left, 1 centre, 2 right."),
    prop_in("vertical_alignment", pv_int(0), 0, 2,
        "Where its text sits up and down its rectangle: 0 top, 1 centre, 2 bottom."),
    prop_in("line_spacing", pv_int(3), -512, 512,
        "Extra pixels between lines."),
};

// mouse_filter 2 lets the mouse pass through a Label, as its type description says. The entry
// keeps Control as its owner in the flattened list.
static constexpr PropSpec k_label_overrides[] = {
    prop_override(k_control_props, "mouse_filter", pv_int(2)),
};

// Button
static constexpr PropSpec k_button_props[] = {
    prop("text", pv_string(""),
        "What it says. It's never smaller than its text and the room round it."),
    prop("disabled", pv_bool(false),
        "A disabled button is drawn faded and can't be pressed or focused."),
    prop("toggle_mode", pv_bool(false),
        "True makes it stay down when pressed and come up when pressed again."),
    prop("button_pressed", pv_bool(false),
        "Whether a toggle button is down. The game sets it as the button is pressed."),
    prop_in("font_size", pv_int(16), 1, 512,
        "The height of its letters in pixels."),
    prop_in("font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f), 0, 1000000,
        "The colour of its letters. They're a little brighter while the mouse is over it or it's held."),
    prop_in("color", pv_color(0.1f, 0.1f, 0.1f, 0.6f), 0, 1000000,
        "The colour it's filled with. It's drawn lighter while the mouse is over it and darker while it's held."),
    prop_in("corner_radius", pv_int(3), 0, 1024,
        "How round its corners are, in pixels. 0 is square."),
};

// focus_mode 2 lets a Button take the focus by click and by Tab, so that Enter or Space can then
// press it.
static constexpr PropSpec k_button_overrides[] = {
    prop_override(k_control_props, "focus_mode", pv_int(2)),
};

// LineEdit
static constexpr PropSpec k_line_edit_props[] = {
    prop("text", pv_string(""),
        "What's typed in it: one line. While the game plays it's written as a person types, and text_changed is emitted."),
    prop("placeholder_text", pv_string(""),
        "What it shows, dimmed, while it's empty: a hint of what goes in it."),
    prop_in("alignment", pv_int(0), 0, 2,
        "Where its text sits across it: 0 left, 1 centre, 2 right."),
    prop_in("max_length", pv_int(0), 0, 1000000,
        "The most characters it takes. What's typed or pasted past that is left out, and text_change_rejected is emitted with it. 0 for no limit."),
    prop("editable", pv_bool(true),
        "False lets its text be read, selected and copied, but not changed by the person playing."),
    prop("secret", pv_bool(false),
        "True shows every character as secret_character, for a password."),
    prop("secret_character", pv_string("•"),
        "What each character is shown as when secret is true. Only its first character is used."),
    prop("expand_to_text_length", pv_bool(false),
        "True makes it at least as wide as its text."),
    prop("select_all_on_focus", pv_bool(false),
        "True selects all its text when Tab or a command gives it the focus, so typing replaces it."),
    prop_in("caret_column", pv_int(0), 0, 1000000000,
        "Where the caret is: how many characters are before it. The game writes it as the caret moves while this has the focus."),
    prop("caret_blink", pv_bool(false),
        "True makes the caret blink while this has the focus."),
    prop_in("caret_blink_interval", pv_float(0.65f), 0.05, 60,
        "How long a blinking caret is shown for, and then hidden for, in seconds."),
    prop_in("font_size", pv_int(16), 1, 512,
        "The height of its letters in pixels."),
    prop_in("font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f), 0, 1000000,
        "The colour of its letters. The placeholder is the same colour, fainter."),
    prop_in("color", pv_color(0.1f, 0.1f, 0.1f, 0.6f), 0, 1000000,
        "The colour it's filled with. It's fainter when it isn't editable."),
    prop_in("corner_radius", pv_int(3), 0, 1024,
        "How round its corners are, in pixels. 0 is square."),
};

// The same focus override as Button, so a LineEdit can be reached with Tab before typing. Its
// owner in the flattened list stays Control.
static constexpr PropSpec k_line_edit_overrides[] = {
    prop_override(k_control_props, "focus_mode", pv_int(2)),
};

// TextEdit
static constexpr PropSpec k_text_edit_props[] = {
    prop("text", pv_string(""),
        "What's typed in it: as many lines as it's given, with a line break between each. While the game plays it's written as a person types, and text_changed is emitted."),
    prop("placeholder_text", pv_string(""),
        "What it shows, dimmed, while it's empty: a hint of what goes in it."),
    prop("editable", pv_bool(true),
        "False lets its text be read, selected and copied, but not changed by the person playing."),
    prop_in("caret_line", pv_int(0), 0, 1000000000,
        "The line the caret is on, counted from 0. The game writes it as the caret moves while this has the focus."),
    prop_in("caret_column", pv_int(0), 0, 1000000000,
        "How many characters of that line are before the caret."),
    prop("caret_blink", pv_bool(false),
        "True makes the caret blink while this has the focus."),
    prop_in("caret_blink_interval", pv_float(0.65f), 0.05, 60,
        "How long a blinking caret is shown for, and then hidden for, in seconds."),
    prop_in("scroll_vertical", pv_int(0), 0, 1000000000,
        "The first line it shows, counted from 0. The wheel moves it, and so does the caret when it would go out of sight."),
    prop_in("scroll_horizontal", pv_int(0), 0, 1000000000,
        "How far its text is moved to the left, in pixels, when a line is wider than it is."),
    prop_in("font_size", pv_int(16), 1, 512,
        "The height of its letters in pixels."),
    prop_in("font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f), 0, 1000000,
        "The colour of its letters and its caret. The placeholder is the same colour, fainter."),
    prop_in("color", pv_color(0.1f, 0.1f, 0.1f, 0.6f), 0, 1000000,
        "The colour it's filled with. It's fainter when it isn't editable."),
    prop_in("corner_radius", pv_int(3), 0, 1024,
        "How round its corners are, in pixels. 0 is square."),
};

// node_classes_init replaces each of these three by name, and each matches a different entry, so
// their order here doesn't matter. offset_right 200 and offset_bottom 100 give a new TextEdit a
// 200 by 100 rectangle at the default anchors.
static constexpr PropSpec k_text_edit_overrides[] = {
    prop_override(k_control_props, "focus_mode", pv_int(2)),
    prop_override(k_control_props, "offset_right", pv_float(200.0f)),
    prop_override(k_control_props, "offset_bottom", pv_float(100.0f)),
};

// This is Container's only contribution: mouse_filter 1. Every type from BoxContainer to
// ScrollContainer comes from Container and copies its flattened list, so each one gets this value.
// ScrollContainer overrides only clip_contents, so it keeps this value as well.
static constexpr PropSpec k_container_overrides[] = {
    prop_override(k_control_props, "mouse_filter", pv_int(1)),
};

// BoxContainer
static constexpr PropSpec k_box_container_props[] = {
    prop_in("separation", pv_int(4), 0, 4096,
        "The gap between its children, in pixels."),
    prop_in("alignment", pv_int(0), 0, 2,
        "Where its children go when there's room to spare and none of them expands: 0 the start, 1 the middle, 2 the end."),
};

// MarginContainer
static constexpr PropSpec k_margin_container_props[] = {
    prop_in("margin_left", pv_int(0), 0, 4096,
        "The gap inside its left edge, in pixels."),
    prop_in("margin_top", pv_int(0), 0, 4096,
        "The gap inside its top edge."),
    prop_in("margin_right", pv_int(0), 0, 4096,
        "The gap inside its right edge."),
    prop_in("margin_bottom", pv_int(0), 0, 4096,
        "The gap inside its bottom edge."),
};

// PanelContainer
static constexpr PropSpec k_panel_container_props[] = {
    prop_in("color", pv_color(0.1f, 0.1f, 0.1f, 0.6f), 0, 1000000,
        "The colour it's filled with."),
    prop_in("corner_radius", pv_int(3), 0, 1024,
        "How round its corners are, in pixels. 0 is square."),
    prop_in("border_width", pv_int(0), 0, 1024,
        "The width of the line round its edge, in pixels. 0 for none."),
    prop_in("border_color", pv_hex(0xcc, 0xcc, 0xcc), 0, 1000000,
        "The colour of the line round its edge."),
    prop_in("content_margin", pv_int(0), 0, 4096,
        "The gap between its edge and its children, in pixels, on every side."),
};

// GridContainer
static constexpr PropSpec k_grid_container_props[] = {
    prop_in("columns", pv_int(1), 1, 1024,
        "How many children go in a row before the next row starts."),
    prop_in("h_separation", pv_int(4), 0, 4096,
        "The gap between columns, in pixels."),
    prop_in("v_separation", pv_int(4), 0, 4096,
        "The gap between rows."),
};

// AspectRatioContainer
static constexpr PropSpec k_aspect_ratio_container_props[] = {
    prop_in("ratio", pv_float(1.0f), 0.001, 1000,
        "The shape its children are kept at: width over height. 1 is square, 1.7778 is 16 by 9."),
    prop_in("stretch_mode", pv_int(2), 0, 3,
        "How big they are: 0 as wide as it and whatever height that makes, 1 as tall as it, 2 as big as fits inside it, 3 big enough to cover it."),
    prop_in("alignment_horizontal", pv_int(1), 0, 2,
        "Where they sit across what's left over: 0 left, 1 centre, 2 right."),
    prop_in("alignment_vertical", pv_int(1), 0, 2,
        "Where they sit up and down what's left over: 0 top, 1 centre, 2 bottom."),
};

// FlowContainer
static constexpr PropSpec k_flow_container_props[] = {
    prop_in("h_separation", pv_int(4), 0, 4096,
        "The gap between children side by side, in pixels."),
    prop_in("v_separation", pv_int(4), 0, 4096,
        "The gap between children one above another."),
    prop_in("alignment", pv_int(0), 0, 2,
        "Where each line's children go when there's room to spare: 0 the start, 1 the middle, 2 the end."),
};

// SplitContainer
static constexpr PropSpec k_split_container_props[] = {
    prop_in("separation", pv_int(12), 0, 4096,
        "The width of the bar between its children, in pixels."),
    prop("split_offset", pv_int(0),
        "How far the first bar has been moved from where the children's sizes put it, in pixels."),
    prop("collapsed", pv_bool(false),
        "True puts the bars back where the children's sizes put them, whatever split_offset says."),
};

// ScrollContainer
static constexpr PropSpec k_scroll_container_props[] = {
    prop_in("horizontal_scroll_mode", pv_int(1), 0, 4,
        "Scrolling sideways: 0 off, so it's as wide as what's in it; 1 a bar shows when what's in it is wider; 2 the bar always shows; 3 it scrolls with no bar; 4 the bar's room is kept even when it's hidden."),
    prop_in("vertical_scroll_mode", pv_int(1), 0, 4,
        "Scrolling up and down. The same numbers as horizontal_scroll_mode."),
    prop_in("scroll_horizontal", pv_int(0), 0, 1000000000,
        "How far it's scrolled sideways, in pixels. Past the end shows the end."),
    prop_in("scroll_vertical", pv_int(0), 0, 1000000000,
        "How far it's scrolled down, in pixels. Past the end shows the end."),
};

// clip_contents true keeps children outside the window from being drawn or clicked. It replaces
// Control's entry in ScrollContainer's copy, while mouse_filter 1 from Container stays, since the
// override loop touches only matching names.
static constexpr PropSpec k_scroll_container_overrides[] = {
    prop_override(k_control_props, "clip_contents", pv_bool(true)),
};

// A property list and its length.
struct PropList {
    // Points at one of the static constexpr arrays above, or is null when count is 0.
    const PropSpec* props;
    // int32_t, to match own_count and override_count in NodeClass.
    int32_t count;
};

// N is deduced from the array's declared size, so the count follows the array whenever entries are
// added or removed.
template <size_t N>
static constexpr PropList prop_list(const PropSpec (&props)[N]) {
    // The cast to int32_t is exact here: the largest array, Control's, has 19 entries.
    return PropList{props, (int32_t)N};
}

// For a type that adds or overrides nothing.
static constexpr PropList k_no_props = {nullptr, 0};

// One record of the table: what it adds and the inherited properties whose
// initial value it changes. The rest is filled at first use.
static constexpr NodeClass node_type(const char* name, const char* base_name, const char* doc, PropList own,
                                     PropList overrides = k_no_props) {
    // Only the declared fields come from the arguments. base, props, owners and prop_count start
    // empty and are written by node_classes_init on the first lookup. overrides defaults to
    // k_no_props, so a type such as TextureRect passes only its own list, and StaticBody2D passes
    // k_no_props as well, getting nothing but its base's list.
    return NodeClass{name, base_name, doc, own.props, own.count, overrides.props, overrides.count, nullptr, {}, {}, 0};
}

// Table order matters: each base_name names an earlier entry, because node_classes_init searches
// only entries before the current one and copies that entry's already flattened list. For example,
// RigidBody2D at index 7 finds PhysicsBody2D at 5 and ends with 1 + 5 + 6 + 6 = 18 properties.
// LineEdit at index 14 ends with 1 + 19 + 16 = 36, the most here and within the 48 slots. Only
// Node has no base_name.
NodeClass g_node_classes[NODE_CLASS_COUNT] = {
    node_type("Node", nullptr,
        "The base of everything in a scene: a name, a parent and children. Use one to group other nodes.",
        prop_list(k_node_props)),
    node_type("Node2D", "Node",
        "Something with a place in the 2D world. Its children move, turn and scale with it.",
        prop_list(k_node2d_props)),
    node_type("Sprite2D", "Node2D",
        "A picture, or a plain coloured rectangle when it has no texture.",
        prop_list(k_sprite2d_props)),
    node_type("Label2D", "Node2D",
        "A line or more of text in the 2D world.",
        prop_list(k_label2d_props)),
    node_type("Camera2D", "Node2D",
        "What the game shows: the view is centred on it.",
        prop_list(k_camera2d_props)),
    node_type("PhysicsBody2D", "Node2D",
        "Something solid in the 2D world: a box or a circle that other bodies can't pass through. Use StaticBody2D or RigidBody2D.",
        prop_list(k_physics_body2d_props)),
    node_type("StaticBody2D", "PhysicsBody2D",
        "A body that never moves by itself: ground, walls, platforms. Other bodies rest on it.",
        k_no_props),
    node_type("RigidBody2D", "PhysicsBody2D",
        "A body the physics moves while the game plays: it falls, lands, slides and is pushed. Its position and rotation are written every frame.",
        prop_list(k_rigid_body2d_props)),
    node_type("Control", "Node",
        "A rectangle in the interface: the base of labels, buttons and containers. It's placed in its parent Control by anchors and offsets, or by its parent when that's a container. A Control whose parent isn't a Control is placed in the game's view and stays on the screen wherever the camera goes, drawn over the 2D world.",
        prop_list(k_control_props)),
    node_type("Panel", "Control",
        "A filled box with rounded corners, to put behind other things.",
        prop_list(k_panel_props), prop_list(k_panel_overrides)),
    node_type("ColorRect", "Control",
        "A rectangle of one colour.",
        prop_list(k_color_rect_props), prop_list(k_color_rect_overrides)),
    node_type("TextureRect", "Control",
        "A picture in the interface, stretched over its rectangle.",
        prop_list(k_texture_rect_props)),
    node_type("Label", "Control",
        "Text in the interface. The mouse passes through it.",
        prop_list(k_label_props), prop_list(k_label_overrides)),
    node_type("Button", "Control",
        "Something to press, with the mouse, or with Enter or Space when it has the focus. It emits the signals pressed, button_down, button_up and toggled for game code to connect to, and the game's press command presses it as a click does.",
        prop_list(k_button_props), prop_list(k_button_overrides)),
    node_type("LineEdit", "Control",
        "One line of text to type in. A click or Tab gives it the focus; then typing, the arrow keys, Home and End, Backspace and Delete, Shift to select, Ctrl+A, and Ctrl+C, X and V work as they do anywhere. It emits text_changed as its text changes, text_submitted when Enter is pressed, and text_change_rejected when max_length leaves something out; each carries the text. The game's type and key commands do what a keyboard does.",
        prop_list(k_line_edit_props), prop_list(k_line_edit_overrides)),
    node_type("TextEdit", "Control",
        "Text of many lines to type in. It works as a LineEdit does, and Enter starts a new line, Up and Down move between lines, Page Up and Page Down by what shows, and the wheel scrolls it. It's no bigger than it's made: under a container give it a custom_minimum_size or let it expand. It emits text_changed as its text changes, carrying the text, and caret_changed when the caret moves. The game's type and key commands do what a keyboard does.",
        prop_list(k_text_edit_props), prop_list(k_text_edit_overrides)),
    node_type("Container", "Control",
        "A Control that places its children itself, so their anchors and offsets are ignored and their size flags and minimum sizes decide. Use one of the kinds that come from it.",
        k_no_props, prop_list(k_container_overrides)),
    node_type("BoxContainer", "Container",
        "Children in a row or a column. Those whose size flags include expand share what's left over. Use HBoxContainer or VBoxContainer.",
        prop_list(k_box_container_props)),
    node_type("HBoxContainer", "BoxContainer",
        "Children side by side in a row, left to right.",
        k_no_props),
    node_type("VBoxContainer", "BoxContainer",
        "Children one above another in a column, top to bottom.",
        k_no_props),
    node_type("MarginContainer", "Container",
        "Its children fill it, inside a gap at each edge.",
        prop_list(k_margin_container_props)),
    node_type("PanelContainer", "Container",
        "A filled box whose children fill it. It's as big as they need.",
        prop_list(k_panel_container_props)),
    node_type("CenterContainer", "Container",
        "Each child at its minimum size, in the middle.",
        k_no_props),
    node_type("GridContainer", "Container",
        "Children in rows of a set number of columns. A column is as wide as its widest child and a row as tall as its tallest.",
        prop_list(k_grid_container_props)),
    node_type("AspectRatioContainer", "Container",
        "Keeps its children at a set shape, whatever shape it is itself.",
        prop_list(k_aspect_ratio_container_props)),
    node_type("FlowContainer", "Container",
        "Children in a line that wraps when it runs out of room, as words do. Use HFlowContainer or VFlowContainer.",
        prop_list(k_flow_container_props)),
    node_type("HFlowContainer", "FlowContainer",
        "Children in a row that wraps onto new rows.",
        k_no_props),
    node_type("VFlowContainer", "FlowContainer",
        "Children in a column that wraps onto new columns.",
        k_no_props),
    node_type("SplitContainer", "Container",
        "Children with a bar between each pair, sharing its room as their size flags say. Use HSplitContainer or VSplitContainer.",
        prop_list(k_split_container_props)),
    node_type("HSplitContainer", "SplitContainer",
        "Children side by side with a bar between them.",
        k_no_props),
    node_type("VSplitContainer", "SplitContainer",
        "Children one above another with a bar between them.",
        k_no_props),
    node_type("ScrollContainer", "Container",
        "A window onto children that can be bigger than it is, moved by its scroll position or the mouse wheel.",
        prop_list(k_scroll_container_props), prop_list(k_scroll_container_overrides)),
};
