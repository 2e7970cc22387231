// Font files on Windows: the system's font folder, one file a family.
#include "core/fonts.h"

#include "core/files.h"
#include "core/memory.h"

#include <stdlib.h>

bool system_font_file(const char* family, char** out_path) {
    if (!family || !family[0]) return false;
    const char* windir = getenv("WINDIR");
    StrBuf path = {};
    // WINDIR unset or empty falls back to "C:\Windows".
    strbuf_printf(&path, "%s\\Fonts\\", windir && windir[0] ? windir : "C:\\Windows");
    // Spaces are dropped and only ASCII A–Z lowered, so "Times New Roman" becomes "timesnewroman".
    for (const char* c = family; *c; c++)
        if (*c != ' ') strbuf_append_char(&path, *c >= 'A' && *c <= 'Z' ? (char)(*c - 'A' + 'a') : *c);
    strbuf_append_text(&path, ".ttf");
    char* full = strbuf_take(&path);
    // A folder with that name fails file_exists. On failure *out_path stays untouched.
    if (!file_exists(full)) {
        mem_release(full);
        return false;
    }
    *out_path = full;
    return true;
}
