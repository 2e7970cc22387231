// Where the system keeps its fonts: the file of a face asked for by family
// name, found the way the system itself finds it.
//
//     char* path = nullptr;
//     if (system_font_file("Verdana", &path)) font = font_load_file(path);
//     mem_release(path);
//
// Linux asks fontconfig, which answers with the face itself where it is
// installed, else with the one the system's configuration puts in its place
// (DejaVu Sans for Verdana on Debian). Windows looks in "%WINDIR%\Fonts"
// (WINDIR defaulting to "C:\Windows") for the family's file, the name in
// lower case without spaces and ".ttf" after it ("verdana.ttf").
//
// The file may still be of a kind the caller can't read (a bitmap font, say):
// loading it is the caller's test. Nothing is printed.
#pragma once

// True with the file's path in *out_path (heap text, the caller frees it with
// mem_release); false, *out_path untouched, when the system has no face for
// the family or only one that shares its file with others (a collection
// whose face isn't the first), which a path alone can't name.
bool system_font_file(const char* family, char** out_path);
