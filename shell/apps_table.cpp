// The six apps of the desktop and the pages their windows show, in the fixed
// order that gives each its app number.
#include "shell/shell.h"

// Defines the desktop's app catalogue: six static pages and the table k_shell_apps that pairs each
// app with its page. Each page is a PageElement array closed by a PAGE_END sentinel. Small
// constexpr helpers build each element from a kind and a text, so a page reads as a plain list. A
// table entry holds the app's command name, its on-screen title, a built-in icon name, a packed
// tint and its page. Windows store the table index as their app number, so reordering entries
// renumbers every app.
static constexpr PageElement title(const char* text) { return {PAGE_TITLE, text}; }
static constexpr PageElement subtitle(const char* text) { return {PAGE_SUBTITLE, text}; }
static constexpr PageElement paragraph(const char* text) { return {PAGE_PARAGRAPH, text}; }
static constexpr PageElement section(const char* text) { return {PAGE_SECTION, text}; }
static constexpr PageElement bullet(const char* text) { return {PAGE_BULLET, text}; }
static constexpr PageElement note(const char* text) { return {PAGE_NOTE, text}; }
// Every page must end with this: ShellApp's page field is a bare pointer with no length, so
// PAGE_END is the only mark of where a page stops.
static constexpr PageElement k_page_end = {PAGE_END, nullptr};

// The page of the window that is open in the shell's first state. Texts are UTF-8, and non-ASCII
// characters are written as byte escapes.
static const PageElement k_welcome_page[] = {
    title("Welcome to Quenby"),
    subtitle("Preview build v0.1.0"),
    paragraph("Quenby is Tolland's home for games and the people who make them. This is an early preview of the "
              "desktop app. It shows where things are going, and most of it isn't built yet."),
    paragraph("Double-click an icon on the desktop to open it. Windows can be moved, sized, minimized and closed."),
    section("WHAT'S COMING"),
    bullet("Qor, our game engine, to download and learn."),
    bullet("Publishing: send your game to Quenby, and players get it from this app."),
    bullet("FJ\xC3\x98L, the first game."),
    note("This preview doesn't connect to the internet or collect anything."),
    k_page_end,
};

// The window's title reads Qor, while commands name this app Engine.
static const PageElement k_engine_page[] = {
    title("Qor"),
    subtitle("The engine for Quenby games"),
    paragraph("Qor is the game engine Tolland is building for 2D and 3D games, written in C++. This app is made "
              "with it."),
    paragraph("It's made to be worked on with AI agents. Everything its editor can do is also a command, so an "
              "agent and a person can build the same game side by side."),
    paragraph("A scene is a tree of nodes, and the editor is laid out the way game developers expect, so it will "
              "feel familiar."),
    section("STATUS"),
    bullet("In development. Not yet available to download."),
    k_page_end,
};

static const PageElement k_learn_page[] = {
    title("Learn"),
    subtitle("Guides for Qor"),
    paragraph("Guides and examples will be here when the engine has its first public release."),
    section("PLANNED"),
    bullet("Your first scene."),
    bullet("Building a game with an AI agent."),
    bullet("Publishing a game to Quenby."),
    k_page_end,
};

static const PageElement k_games_page[] = {
    title("Games"),
    subtitle("Your library"),
    paragraph("No games yet. Games published to Quenby will be listed here, to download and play."),
    paragraph("The first will be FJ\xC3\x98L."),
    k_page_end,
};

static const PageElement k_fjol_page[] = {
    title("FJ\xC3\x98L"),
    subtitle("The first Quenby game"),
    paragraph("FJ\xC3\x98L is being moved onto Qor. It will be playable from this app when that's done."),
    k_page_end,
};

// The version here is a literal of its own, separate from the one status reports and from the
// Welcome subtitle.
static const PageElement k_settings_page[] = {
    title("Settings"),
    subtitle("Quenby v0.1.0"),
    paragraph("There's nothing to set yet."),
    section("ABOUT"),
    paragraph("Copyright \xC2\xA9 2026 Tolland. All rights reserved."),
    // The libraries this build is made with; the licences ship as LICENSES.md,
    // beside the program where it was built or unpacked, and in the
    // documentation folder where it is installed.
    paragraph("Made with open-source software: SDL2, stb, librsvg, cairo, libpng, Open Sans and Lucide icons. "
              "Their licences are in LICENSES.md, beside the program or, where it is installed, in "
              "share/doc/quenby."),
    k_page_end,
};

// The entries run from app 0 (Welcome) to app 5 (Settings). The name is ASCII and is matched by
// commands ignoring ASCII case, so Fjol can be typed even though its title has a non-ASCII letter.
// The title is what apps returns and what the screen shows.
const ShellApp k_shell_apps[SHELL_APP_COUNT] = {
    {"Welcome", "Welcome", "sparkles", 0xFFEAE9E7, k_welcome_page},
    {"Engine", "Qor", "moon", 0xFF00D7FF, k_engine_page},
    {"Learn", "Learn", "book", 0xFFA09331, k_learn_page},
    {"Games", "Games", "gamepad-2", 0xFF66CF51, k_games_page},
    {"Fjol", "FJ\xC3\x98L", "fish", 0xFFFF7F2B, k_fjol_page},
    {"Settings", "Settings", "settings", 0xFFB752B7, k_settings_page},
};
