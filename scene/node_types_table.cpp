// The node type catalogue as data: 32 types in table order (a base always
// stands before the types that come from it), each with its own properties in
// declaration order and the inherited properties whose initial value it changes.
// An override repeats the inherited property's type, description and range.
// node_types.cpp flattens this once at first use.
#include "scene/node_types.h"

extern NodeClass g_node_classes[NODE_CLASS_COUNT];

static constexpr PropValue pv_bool(bool b) { return PropValue(PROP_BOOL, b); }
static constexpr PropValue pv_int(int64_t w) { return PropValue(PROP_INT, w); }
static constexpr PropValue pv_float(float x) { return PropValue(PROP_FLOAT, x, 0.0f, 0.0f, 0.0f); }
static constexpr PropValue pv_vec2(float x, float y) { return PropValue(PROP_VEC2, x, y, 0.0f, 0.0f); }
static constexpr PropValue pv_string(const char* s) { return PropValue(PROP_STRING, s); }
static constexpr PropValue pv_color(float r, float g, float b, float a) { return PropValue(PROP_COLOR, r, g, b, a); }
// Opaque colour from hexadecimal pairs, each k / 255 as a 32-bit float, as "#rrggbb" reads.
static constexpr PropValue pv_hex(int r, int g, int b) {
    return PropValue(PROP_COLOR, (float)r / 255.0f, (float)g / 255.0f, (float)b / 255.0f, 1.0f);
}

// Node
static const PropSpec k_node_props[] = {
    {"code", pv_string(""),
     "The behaviour that runs this node while the game plays: a name the game's C code registered. Empty for none.",
     0, 0, 0},
};

// Node2D
static const PropSpec k_node2d_props[] = {
    {"position", pv_vec2(0.0f, 0.0f),
     "Where it is, in pixels from its parent. x goes right and y goes down.",
     0, 0, 0},
    {"rotation", pv_float(0.0f),
     "Its turn in degrees, clockwise.",
     0, 0, 0},
    {"scale", pv_vec2(1.0f, 1.0f),
     "How much bigger it's drawn along x and y. Its children are scaled with it.",
     0, 0, 0},
    {"visible", pv_bool(true),
     "A hidden node isn't drawn, and neither are its children.",
     0, 0, 0},
    {"z_index", pv_int(0),
     "Draw order. Higher is drawn on top; it adds to the parent's.",
     1, -4096, 4096},
};

// Sprite2D
static const PropSpec k_sprite2d_props[] = {
    {"texture", pv_string(""),
     "A PNG or JPEG file, relative to the scene file. Empty draws a plain rectangle of size.",
     0, 0, 0},
    {"size", pv_vec2(64.0f, 64.0f),
     "Its size in pixels when it has no texture. With one, it's the texture's size.",
     1, 0, 1000000},
    {"modulate", pv_hex(0xff, 0xff, 0xff),
     "Its tint. The texture's colours are multiplied by it.",
     1, 0, 1000000},
    {"centered", pv_bool(true),
     "True puts its middle on its position. False puts its top left corner there.",
     0, 0, 0},
};

// Label2D
static const PropSpec k_label2d_props[] = {
    {"text", pv_string(""),
     "What it says. \\n starts a new line.",
     0, 0, 0},
    {"font_size", pv_int(16),
     "The height of its letters in pixels.",
     1, 1, 512},
    {"modulate", pv_hex(0xff, 0xff, 0xff),
     "The colour of its letters.",
     1, 0, 1000000},
};

// Camera2D
static const PropSpec k_camera2d_props[] = {
    {"zoom", pv_vec2(1.0f, 1.0f),
     "How much bigger the game looks through it. [2, 2] shows half as much, twice the size.",
     1, 0.001, 1000},
    {"enabled", pv_bool(true),
     "Whether the game looks through this camera.",
     0, 0, 0},
};

// PhysicsBody2D
static const PropSpec k_physics_body2d_props[] = {
    {"shape", pv_string("box"),
     "What it is to the physics: \"box\", a rectangle of size, or \"circle\", a disc of radius.",
     0, 0, 0},
    {"size", pv_vec2(64.0f, 64.0f),
     "A box's width and height in pixels. 100 pixels are a metre.",
     1, 1, 1000000},
    {"radius", pv_float(32.0f),
     "A circle's radius in pixels.",
     1, 0.5, 1000000},
    {"friction", pv_float(0.6f),
     "How much it grips what it touches. 0 is ice. Two bodies use the square root of theirs multiplied.",
     1, 0, 100},
    {"bounce", pv_float(0.0f),
     "How much of its speed it keeps when it lands. 0 doesn't bounce, 1 bounces back as fast as it came. The larger of two bodies' is used.",
     1, 0, 1},
    {"color", pv_color(0.55f, 0.75f, 0.95f, 1.0f),
     "The colour its shape is drawn in.",
     1, 0, 1000000},
};

// RigidBody2D
static const PropSpec k_rigid_body2d_props[] = {
    {"mass", pv_float(0.0f),
     "Its mass in kilograms. 0 works it out from its shape, as if it were a metre thick and made of water.",
     1, 0, 1000000000},
    {"linear_velocity", pv_vec2(0.0f, 0.0f),
     "How fast it's moving, in pixels a second. The physics writes it every frame; set it to throw the body.",
     0, 0, 0},
    {"angular_velocity", pv_float(0.0f),
     "How fast it's turning, in degrees a second, clockwise.",
     0, 0, 0},
    {"gravity_scale", pv_float(1.0f),
     "How much gravity pulls on it. 0 floats.",
     0, 0, 0},
    {"linear_damp", pv_float(0.0f),
     "How fast its speed dies away by itself, per second.",
     1, 0, 1000},
    {"angular_damp", pv_float(0.0f),
     "How fast its turning dies away by itself, per second.",
     1, 0, 1000},
};

// Control
static const PropSpec k_control_props[] = {
    {"anchor_left", pv_float(0.0f),
     "Where its left edge is measured from, as a part of its parent's width: 0 is the parent's left edge, 1 its right edge, 0.5 the middle. A top Control's parent is the game's view. Ignored inside a container.",
     1, 0, 1},
    {"anchor_top", pv_float(0.0f),
     "Where its top edge is measured from, as a part of its parent's height: 0 is the parent's top, 1 its bottom.",
     1, 0, 1},
    {"anchor_right", pv_float(0.0f),
     "Where its right edge is measured from. 1 makes it follow the parent's right edge. Kept at or past anchor_left.",
     1, 0, 1},
    {"anchor_bottom", pv_float(0.0f),
     "Where its bottom edge is measured from. 1 makes it follow the parent's bottom edge. Kept at or past anchor_top.",
     1, 0, 1},
    {"offset_left", pv_float(0.0f),
     "Pixels from its left anchor to its left edge. With the anchors at 0 this is its x.",
     0, 0, 0},
    {"offset_top", pv_float(0.0f),
     "Pixels from its top anchor to its top edge. With the anchors at 0 this is its y.",
     0, 0, 0},
    {"offset_right", pv_float(0.0f),
     "Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge.",
     0, 0, 0},
    {"offset_bottom", pv_float(0.0f),
     "Pixels from its bottom anchor to its bottom edge.",
     0, 0, 0},
    {"grow_horizontal", pv_int(1),
     "Which way it grows when its content needs more width than its anchors and offsets give: 0 to the left, 1 to the right, 2 both ways.",
     1, 0, 2},
    {"grow_vertical", pv_int(1),
     "Which way it grows when it needs more height: 0 up, 1 down, 2 both ways.",
     1, 0, 2},
    {"custom_minimum_size", pv_vec2(0.0f, 0.0f),
     "It's never smaller than this, in pixels, wherever it is.",
     1, 0, 1000000},
    {"size_flags_horizontal", pv_int(1),
     "How a container sizes it across: 0 its minimum width at the start of its share, 1 fill its share, 4 its minimum in the middle, 8 its minimum at the end. Add 2 for its share to take part of what's left over: 3 is fill and expand.",
     1, 0, 15},
    {"size_flags_vertical", pv_int(1),
     "How a container sizes it up and down. The same numbers as size_flags_horizontal.",
     1, 0, 15},
    {"size_flags_stretch_ratio", pv_float(1.0f),
     "Its part of what expanding siblings share: one with 2 gets twice what one with 1 does.",
     1, 0, 1000000},
    {"visible", pv_bool(true),
     "A hidden Control isn't drawn, takes no room in a container and can't be clicked, and neither can its children.",
     0, 0, 0},
    {"modulate", pv_hex(0xff, 0xff, 0xff),
     "Its tint, and its children's. Alpha fades it.",
     1, 0, 1000000},
    {"mouse_filter", pv_int(0),
     "What the mouse does to it: 0 it takes clicks and nothing behind it gets them, 1 the same but a click it has no use for goes on to its parent, 2 the mouse passes through as if it weren't there.",
     1, 0, 2},
    {"focus_mode", pv_int(0),
     "Whether it can be the one the keyboard or gamepad acts on: 0 never, 1 when clicked, 2 by click and by Tab.",
     1, 0, 2},
    {"clip_contents", pv_bool(false),
     "True draws nothing of its children outside its rectangle, and lets nothing outside it be clicked.",
     0, 0, 0},
};

// Panel
static const PropSpec k_panel_props[] = {
    {"color", pv_color(0.1f, 0.1f, 0.1f, 0.6f),
     "The colour it's filled with.",
     1, 0, 1000000},
    {"corner_radius", pv_int(3),
     "How round its corners are, in pixels. 0 is square.",
     1, 0, 1024},
    {"border_width", pv_int(0),
     "The width of the line round its edge, in pixels. 0 for none.",
     1, 0, 1024},
    {"border_color", pv_hex(0xcc, 0xcc, 0xcc),
     "The colour of the line round its edge.",
     1, 0, 1000000},
};

static const PropSpec k_panel_overrides[] = {
    {"offset_right", pv_float(40.0f),
     "Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge.",
     0, 0, 0},
    {"offset_bottom", pv_float(40.0f),
     "Pixels from its bottom anchor to its bottom edge.",
     0, 0, 0},
};

// ColorRect
static const PropSpec k_color_rect_props[] = {
    {"color", pv_hex(0xff, 0xff, 0xff),
     "The colour it's filled with.",
     1, 0, 1000000},
};

static const PropSpec k_color_rect_overrides[] = {
    {"offset_right", pv_float(40.0f),
     "Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge.",
     0, 0, 0},
    {"offset_bottom", pv_float(40.0f),
     "Pixels from its bottom anchor to its bottom edge.",
     0, 0, 0},
};

// TextureRect
static const PropSpec k_texture_rect_props[] = {
    {"texture", pv_string(""),
     "A PNG or JPEG file, relative to the scene file, stretched over its rectangle. It's never smaller than the picture.",
     0, 0, 0},
};

// Label
static const PropSpec k_label_props[] = {
    {"text", pv_string(""),
     "What it says. \\n starts a new line. It's never smaller than its text.",
     0, 0, 0},
    {"font_size", pv_int(16),
     "The height of its letters in pixels.",
     1, 1, 512},
    {"font_color", pv_hex(0xff, 0xff, 0xff),
     "The colour of its letters.",
     1, 0, 1000000},
    {"horizontal_alignment", pv_int(0),
     "Where each line sits across its rectangle: 0 left, 1 centre, 2 right.",
     1, 0, 2},
    {"vertical_alignment", pv_int(0),
     "Where its text sits up and down its rectangle: 0 top, 1 centre, 2 bottom.",
     1, 0, 2},
    {"line_spacing", pv_int(3),
     "Extra pixels between lines.",
     1, -512, 512},
};

static const PropSpec k_label_overrides[] = {
    {"mouse_filter", pv_int(2),
     "What the mouse does to it: 0 it takes clicks and nothing behind it gets them, 1 the same but a click it has no use for goes on to its parent, 2 the mouse passes through as if it weren't there.",
     1, 0, 2},
};

// Button
static const PropSpec k_button_props[] = {
    {"text", pv_string(""),
     "What it says. It's never smaller than its text and the room round it.",
     0, 0, 0},
    {"disabled", pv_bool(false),
     "A disabled button is drawn faded and can't be pressed or focused.",
     0, 0, 0},
    {"toggle_mode", pv_bool(false),
     "True makes it stay down when pressed and come up when pressed again.",
     0, 0, 0},
    {"button_pressed", pv_bool(false),
     "Whether a toggle button is down. The game sets it as the button is pressed.",
     0, 0, 0},
    {"font_size", pv_int(16),
     "The height of its letters in pixels.",
     1, 1, 512},
    {"font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f),
     "The colour of its letters. They're a little brighter while the mouse is over it or it's held.",
     1, 0, 1000000},
    {"color", pv_color(0.1f, 0.1f, 0.1f, 0.6f),
     "The colour it's filled with. It's drawn lighter while the mouse is over it and darker while it's held.",
     1, 0, 1000000},
    {"corner_radius", pv_int(3),
     "How round its corners are, in pixels. 0 is square.",
     1, 0, 1024},
};

static const PropSpec k_button_overrides[] = {
    {"focus_mode", pv_int(2),
     "Whether it can be the one the keyboard or gamepad acts on: 0 never, 1 when clicked, 2 by click and by Tab.",
     1, 0, 2},
};

// LineEdit
static const PropSpec k_line_edit_props[] = {
    {"text", pv_string(""),
     "What's typed in it: one line. While the game plays it's written as a person types, and text_changed is emitted.",
     0, 0, 0},
    {"placeholder_text", pv_string(""),
     "What it shows, dimmed, while it's empty: a hint of what goes in it.",
     0, 0, 0},
    {"alignment", pv_int(0),
     "Where its text sits across it: 0 left, 1 centre, 2 right.",
     1, 0, 2},
    {"max_length", pv_int(0),
     "The most characters it takes. What's typed or pasted past that is left out, and text_change_rejected is emitted with it. 0 for no limit.",
     1, 0, 1000000},
    {"editable", pv_bool(true),
     "False lets its text be read, selected and copied, but not changed by the person playing.",
     0, 0, 0},
    {"secret", pv_bool(false),
     "True shows every character as secret_character, for a password.",
     0, 0, 0},
    {"secret_character", pv_string("•"),
     "What each character is shown as when secret is true. Only its first character is used.",
     0, 0, 0},
    {"expand_to_text_length", pv_bool(false),
     "True makes it at least as wide as its text.",
     0, 0, 0},
    {"select_all_on_focus", pv_bool(false),
     "True selects all its text when Tab or a command gives it the focus, so typing replaces it.",
     0, 0, 0},
    {"caret_column", pv_int(0),
     "Where the caret is: how many characters are before it. The game writes it as the caret moves while this has the focus.",
     1, 0, 1000000000},
    {"caret_blink", pv_bool(false),
     "True makes the caret blink while this has the focus.",
     0, 0, 0},
    {"caret_blink_interval", pv_float(0.65f),
     "How long a blinking caret is shown for, and then hidden for, in seconds.",
     1, 0.05, 60},
    {"font_size", pv_int(16),
     "The height of its letters in pixels.",
     1, 1, 512},
    {"font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f),
     "The colour of its letters. The placeholder is the same colour, fainter.",
     1, 0, 1000000},
    {"color", pv_color(0.1f, 0.1f, 0.1f, 0.6f),
     "The colour it's filled with. It's fainter when it isn't editable.",
     1, 0, 1000000},
    {"corner_radius", pv_int(3),
     "How round its corners are, in pixels. 0 is square.",
     1, 0, 1024},
};

static const PropSpec k_line_edit_overrides[] = {
    {"focus_mode", pv_int(2),
     "Whether it can be the one the keyboard or gamepad acts on: 0 never, 1 when clicked, 2 by click and by Tab.",
     1, 0, 2},
};

// TextEdit
static const PropSpec k_text_edit_props[] = {
    {"text", pv_string(""),
     "What's typed in it: as many lines as it's given, with a line break between each. While the game plays it's written as a person types, and text_changed is emitted.",
     0, 0, 0},
    {"placeholder_text", pv_string(""),
     "What it shows, dimmed, while it's empty: a hint of what goes in it.",
     0, 0, 0},
    {"editable", pv_bool(true),
     "False lets its text be read, selected and copied, but not changed by the person playing.",
     0, 0, 0},
    {"caret_line", pv_int(0),
     "The line the caret is on, counted from 0. The game writes it as the caret moves while this has the focus.",
     1, 0, 1000000000},
    {"caret_column", pv_int(0),
     "How many characters of that line are before the caret.",
     1, 0, 1000000000},
    {"caret_blink", pv_bool(false),
     "True makes the caret blink while this has the focus.",
     0, 0, 0},
    {"caret_blink_interval", pv_float(0.65f),
     "How long a blinking caret is shown for, and then hidden for, in seconds.",
     1, 0.05, 60},
    {"scroll_vertical", pv_int(0),
     "The first line it shows, counted from 0. The wheel moves it, and so does the caret when it would go out of sight.",
     1, 0, 1000000000},
    {"scroll_horizontal", pv_int(0),
     "How far its text is moved to the left, in pixels, when a line is wider than it is.",
     1, 0, 1000000000},
    {"font_size", pv_int(16),
     "The height of its letters in pixels.",
     1, 1, 512},
    {"font_color", pv_color(0.875f, 0.875f, 0.875f, 1.0f),
     "The colour of its letters and its caret. The placeholder is the same colour, fainter.",
     1, 0, 1000000},
    {"color", pv_color(0.1f, 0.1f, 0.1f, 0.6f),
     "The colour it's filled with. It's fainter when it isn't editable.",
     1, 0, 1000000},
    {"corner_radius", pv_int(3),
     "How round its corners are, in pixels. 0 is square.",
     1, 0, 1024},
};

static const PropSpec k_text_edit_overrides[] = {
    {"focus_mode", pv_int(2),
     "Whether it can be the one the keyboard or gamepad acts on: 0 never, 1 when clicked, 2 by click and by Tab.",
     1, 0, 2},
    {"offset_right", pv_float(200.0f),
     "Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge.",
     0, 0, 0},
    {"offset_bottom", pv_float(100.0f),
     "Pixels from its bottom anchor to its bottom edge.",
     0, 0, 0},
};

static const PropSpec k_container_overrides[] = {
    {"mouse_filter", pv_int(1),
     "What the mouse does to it: 0 it takes clicks and nothing behind it gets them, 1 the same but a click it has no use for goes on to its parent, 2 the mouse passes through as if it weren't there.",
     1, 0, 2},
};

// BoxContainer
static const PropSpec k_box_container_props[] = {
    {"separation", pv_int(4),
     "The gap between its children, in pixels.",
     1, 0, 4096},
    {"alignment", pv_int(0),
     "Where its children go when there's room to spare and none of them expands: 0 the start, 1 the middle, 2 the end.",
     1, 0, 2},
};

// MarginContainer
static const PropSpec k_margin_container_props[] = {
    {"margin_left", pv_int(0),
     "The gap inside its left edge, in pixels.",
     1, 0, 4096},
    {"margin_top", pv_int(0),
     "The gap inside its top edge.",
     1, 0, 4096},
    {"margin_right", pv_int(0),
     "The gap inside its right edge.",
     1, 0, 4096},
    {"margin_bottom", pv_int(0),
     "The gap inside its bottom edge.",
     1, 0, 4096},
};

// PanelContainer
static const PropSpec k_panel_container_props[] = {
    {"color", pv_color(0.1f, 0.1f, 0.1f, 0.6f),
     "The colour it's filled with.",
     1, 0, 1000000},
    {"corner_radius", pv_int(3),
     "How round its corners are, in pixels. 0 is square.",
     1, 0, 1024},
    {"border_width", pv_int(0),
     "The width of the line round its edge, in pixels. 0 for none.",
     1, 0, 1024},
    {"border_color", pv_hex(0xcc, 0xcc, 0xcc),
     "The colour of the line round its edge.",
     1, 0, 1000000},
    {"content_margin", pv_int(0),
     "The gap between its edge and its children, in pixels, on every side.",
     1, 0, 4096},
};

// GridContainer
static const PropSpec k_grid_container_props[] = {
    {"columns", pv_int(1),
     "How many children go in a row before the next row starts.",
     1, 1, 1024},
    {"h_separation", pv_int(4),
     "The gap between columns, in pixels.",
     1, 0, 4096},
    {"v_separation", pv_int(4),
     "The gap between rows.",
     1, 0, 4096},
};

// AspectRatioContainer
static const PropSpec k_aspect_ratio_container_props[] = {
    {"ratio", pv_float(1.0f),
     "The shape its children are kept at: width over height. 1 is square, 1.7778 is 16 by 9.",
     1, 0.001, 1000},
    {"stretch_mode", pv_int(2),
     "How big they are: 0 as wide as it and whatever height that makes, 1 as tall as it, 2 as big as fits inside it, 3 big enough to cover it.",
     1, 0, 3},
    {"alignment_horizontal", pv_int(1),
     "Where they sit across what's left over: 0 left, 1 centre, 2 right.",
     1, 0, 2},
    {"alignment_vertical", pv_int(1),
     "Where they sit up and down what's left over: 0 top, 1 centre, 2 bottom.",
     1, 0, 2},
};

// FlowContainer
static const PropSpec k_flow_container_props[] = {
    {"h_separation", pv_int(4),
     "The gap between children side by side, in pixels.",
     1, 0, 4096},
    {"v_separation", pv_int(4),
     "The gap between children one above another.",
     1, 0, 4096},
    {"alignment", pv_int(0),
     "Where each line's children go when there's room to spare: 0 the start, 1 the middle, 2 the end.",
     1, 0, 2},
};

// SplitContainer
static const PropSpec k_split_container_props[] = {
    {"separation", pv_int(12),
     "The width of the bar between its children, in pixels.",
     1, 0, 4096},
    {"split_offset", pv_int(0),
     "How far the first bar has been moved from where the children's sizes put it, in pixels.",
     0, 0, 0},
    {"collapsed", pv_bool(false),
     "True puts the bars back where the children's sizes put them, whatever split_offset says.",
     0, 0, 0},
};

// ScrollContainer
static const PropSpec k_scroll_container_props[] = {
    {"horizontal_scroll_mode", pv_int(1),
     "Scrolling sideways: 0 off, so it's as wide as what's in it; 1 a bar shows when what's in it is wider; 2 the bar always shows; 3 it scrolls with no bar; 4 the bar's room is kept even when it's hidden.",
     1, 0, 4},
    {"vertical_scroll_mode", pv_int(1),
     "Scrolling up and down. The same numbers as horizontal_scroll_mode.",
     1, 0, 4},
    {"scroll_horizontal", pv_int(0),
     "How far it's scrolled sideways, in pixels. Past the end shows the end.",
     1, 0, 1000000000},
    {"scroll_vertical", pv_int(0),
     "How far it's scrolled down, in pixels. Past the end shows the end.",
     1, 0, 1000000000},
};

static const PropSpec k_scroll_container_overrides[] = {
    {"clip_contents", pv_bool(true),
     "True draws nothing of its children outside its rectangle, and lets nothing outside it be clicked.",
     0, 0, 0},
};

// A property list and its length; NONE for a type that adds or overrides nothing.
#define LIST(pspecs) pspecs, (int32_t)(sizeof(pspecs) / sizeof(pspecs[0]))
#define NONE nullptr, 0

NodeClass g_node_classes[NODE_CLASS_COUNT] = {
    {"Node", nullptr,
     "The base of everything in a scene: a name, a parent and children. Use one to group other nodes.",
     LIST(k_node_props), NONE, nullptr, {}, {}, 0},
    {"Node2D", "Node",
     "Something with a place in the 2D world. Its children move, turn and scale with it.",
     LIST(k_node2d_props), NONE, nullptr, {}, {}, 0},
    {"Sprite2D", "Node2D",
     "A picture, or a plain coloured rectangle when it has no texture.",
     LIST(k_sprite2d_props), NONE, nullptr, {}, {}, 0},
    {"Label2D", "Node2D",
     "A line or more of text in the 2D world.",
     LIST(k_label2d_props), NONE, nullptr, {}, {}, 0},
    {"Camera2D", "Node2D",
     "What the game shows: the view is centred on it.",
     LIST(k_camera2d_props), NONE, nullptr, {}, {}, 0},
    {"PhysicsBody2D", "Node2D",
     "Something solid in the 2D world: a box or a circle that other bodies can't pass through. Use StaticBody2D or RigidBody2D.",
     LIST(k_physics_body2d_props), NONE, nullptr, {}, {}, 0},
    {"StaticBody2D", "PhysicsBody2D",
     "A body that never moves by itself: ground, walls, platforms. Other bodies rest on it.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"RigidBody2D", "PhysicsBody2D",
     "A body the physics moves while the game plays: it falls, lands, slides and is pushed. Its position and rotation are written every frame.",
     LIST(k_rigid_body2d_props), NONE, nullptr, {}, {}, 0},
    {"Control", "Node",
     "A rectangle in the interface: the base of labels, buttons and containers. It's placed in its parent Control by anchors and offsets, or by its parent when that's a container. A Control whose parent isn't a Control is placed in the game's view and stays on the screen wherever the camera goes, drawn over the 2D world.",
     LIST(k_control_props), NONE, nullptr, {}, {}, 0},
    {"Panel", "Control",
     "A filled box with rounded corners, to put behind other things.",
     LIST(k_panel_props), LIST(k_panel_overrides), nullptr, {}, {}, 0},
    {"ColorRect", "Control",
     "A rectangle of one colour.",
     LIST(k_color_rect_props), LIST(k_color_rect_overrides), nullptr, {}, {}, 0},
    {"TextureRect", "Control",
     "A picture in the interface, stretched over its rectangle.",
     LIST(k_texture_rect_props), NONE, nullptr, {}, {}, 0},
    {"Label", "Control",
     "Text in the interface. The mouse passes through it.",
     LIST(k_label_props), LIST(k_label_overrides), nullptr, {}, {}, 0},
    {"Button", "Control",
     "Something to press, with the mouse, or with Enter or Space when it has the focus. It emits the signals pressed, button_down, button_up and toggled for game code to connect to, and the game's press command presses it as a click does.",
     LIST(k_button_props), LIST(k_button_overrides), nullptr, {}, {}, 0},
    {"LineEdit", "Control",
     "One line of text to type in. A click or Tab gives it the focus; then typing, the arrow keys, Home and End, Backspace and Delete, Shift to select, Ctrl+A, and Ctrl+C, X and V work as they do anywhere. It emits text_changed as its text changes, text_submitted when Enter is pressed, and text_change_rejected when max_length leaves something out; each carries the text. The game's type and key commands do what a keyboard does.",
     LIST(k_line_edit_props), LIST(k_line_edit_overrides), nullptr, {}, {}, 0},
    {"TextEdit", "Control",
     "Text of many lines to type in. It works as a LineEdit does, and Enter starts a new line, Up and Down move between lines, Page Up and Page Down by what shows, and the wheel scrolls it. It's no bigger than it's made: under a container give it a custom_minimum_size or let it expand. It emits text_changed as its text changes, carrying the text, and caret_changed when the caret moves. The game's type and key commands do what a keyboard does.",
     LIST(k_text_edit_props), LIST(k_text_edit_overrides), nullptr, {}, {}, 0},
    {"Container", "Control",
     "A Control that places its children itself, so their anchors and offsets are ignored and their size flags and minimum sizes decide. Use one of the kinds that come from it.",
     NONE, LIST(k_container_overrides), nullptr, {}, {}, 0},
    {"BoxContainer", "Container",
     "Children in a row or a column. Those whose size flags include expand share what's left over. Use HBoxContainer or VBoxContainer.",
     LIST(k_box_container_props), NONE, nullptr, {}, {}, 0},
    {"HBoxContainer", "BoxContainer",
     "Children side by side in a row, left to right.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"VBoxContainer", "BoxContainer",
     "Children one above another in a column, top to bottom.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"MarginContainer", "Container",
     "Its children fill it, inside a gap at each edge.",
     LIST(k_margin_container_props), NONE, nullptr, {}, {}, 0},
    {"PanelContainer", "Container",
     "A filled box whose children fill it. It's as big as they need.",
     LIST(k_panel_container_props), NONE, nullptr, {}, {}, 0},
    {"CenterContainer", "Container",
     "Each child at its minimum size, in the middle.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"GridContainer", "Container",
     "Children in rows of a set number of columns. A column is as wide as its widest child and a row as tall as its tallest.",
     LIST(k_grid_container_props), NONE, nullptr, {}, {}, 0},
    {"AspectRatioContainer", "Container",
     "Keeps its children at a set shape, whatever shape it is itself.",
     LIST(k_aspect_ratio_container_props), NONE, nullptr, {}, {}, 0},
    {"FlowContainer", "Container",
     "Children in a line that wraps when it runs out of room, as words do. Use HFlowContainer or VFlowContainer.",
     LIST(k_flow_container_props), NONE, nullptr, {}, {}, 0},
    {"HFlowContainer", "FlowContainer",
     "Children in a row that wraps onto new rows.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"VFlowContainer", "FlowContainer",
     "Children in a column that wraps onto new columns.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"SplitContainer", "Container",
     "Children with a bar between each pair, sharing its room as their size flags say. Use HSplitContainer or VSplitContainer.",
     LIST(k_split_container_props), NONE, nullptr, {}, {}, 0},
    {"HSplitContainer", "SplitContainer",
     "Children side by side with a bar between them.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"VSplitContainer", "SplitContainer",
     "Children one above another with a bar between them.",
     NONE, NONE, nullptr, {}, {}, 0},
    {"ScrollContainer", "Container",
     "A window onto children that can be bigger than it is, moved by its scroll position or the mouse wheel.",
     LIST(k_scroll_container_props), LIST(k_scroll_container_overrides), nullptr, {}, {}, 0},
};
