// Font files through fontconfig: the system's own matching, substitutes included.
#include "core/fonts.h"

#include "core/memory.h"

#include <fontconfig/fontconfig.h>

bool system_font_file(const char* family, char** out_path) {
    if (!family || !family[0]) return false;
    // A configuration of our own, freed after the one question: it is asked
    // once per run, and nothing of fontconfig's stays behind (FONTCONFIG_FILE
    // is read afresh each time, so another configuration can be named).
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    bool found = false;
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, (const FcChar8*)family, (char*)nullptr);
    if (pattern && FcConfigSubstitute(config, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* file = nullptr;
        int index = 0;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file && file[0]) {
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            if (index == 0) {
                *out_path = text_dup((const char*)file);
                found = true;
            }
        }
        if (match) FcPatternDestroy(match);
    }
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}
