// Path texts: the folder part of a path and its tidy form. Only the text is
// looked at; nothing here asks the system about files.
#include "core/files.h"
#include "core/memory.h"

#include <string.h>

// Works on path text alone. path_folder_of cuts at the last slash of either kind. path_normalise
// splits on runs of slashes, drops empty and "." segments, folds ".." into the segment before it,
// and rejoins the rest with "/". path_has_segment checks a name against each segment of that
// tidied form, and path_common_folders walks two texts side by side.
static bool path_is_slash(char c) { return c == '/' || c == '\\'; }

char* path_folder_of(const char* path) {
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    // The later of the two slash kinds wins: for "a/b\c" the backslash at index 3 beats the slash
    // at 1, so the folder is "a/b".
    const char* cut = (back && (!slash || back > slash)) ? back : slash;
    // A path with no slash gives absent, not "."; "/x" gives an empty text.
    if (!cut) return nullptr;
    return text_dup_n(path, (size_t)(cut - path));
}

char* path_normalise(const char* path) {
    if (!path) return nullptr;
    bool absolute = path_is_slash(path[0]);
    size_t length = strlen(path);
    // Segments are kept as (start, length) pairs into the given text.
    size_t* starts = (size_t*)mem_zalloc((length / 2 + 2) * sizeof(size_t));
    // length / 2 + 2 bounds the segment count: "a/b/c" has 5 characters and 3 segments, within
    // room for 4.
    size_t* lengths = (size_t*)mem_zalloc((length / 2 + 2) * sizeof(size_t));
    int32_t count = 0;
    size_t i = 0;
    while (i < length) {
        while (i < length && path_is_slash(path[i])) i++;
        size_t start = i;
        while (i < length && !path_is_slash(path[i])) i++;
        size_t n = i - start;
        if (n == 0 || (n == 1 && path[start] == '.')) continue;
        bool up = n == 2 && path[start] == '.' && path[start + 1] == '.';
        if (up) {
            bool previous_is_up = count > 0 && lengths[count - 1] == 2 && path[starts[count - 1]] == '.' &&
                                  path[starts[count - 1] + 1] == '.';
            // A kept ".." is not undone, so "../../x" stays as it is, while "a/.." removes "a".
            if (count > 0 && !previous_is_up) {
                count--;
                continue;
            }
            // For example, "/../a" becomes "/a".
            if (absolute) continue;  // nothing is above the top
        }
        starts[count] = start;
        lengths[count] = n;
        count++;
    }
    StrBuf buf = {};
    if (absolute) strbuf_append_char(&buf, '/');
    for (int32_t k = 0; k < count; k++) {
        if (k > 0) strbuf_append_char(&buf, '/');
        strbuf_append_bytes(&buf, path + starts[k], lengths[k]);
    }
    // Anything that cancels out, such as "a/..", becomes ".".
    if (buf.length == 0) strbuf_append_char(&buf, '.');
    mem_release(starts);
    mem_release(lengths);
    return strbuf_take(&buf);
}

bool path_has_segment(const char* path, const char* name) {
    if (!path || !name) return false;
    char* tidy = path_normalise(path);
    size_t name_length = strlen(name);
    bool found = false;
    for (const char* at = tidy; *at && !found;) {
        size_t n = 0;
        while (at[n] && !path_is_slash(at[n])) n++;
        found = n == name_length && memcmp(at, name, n) == 0;
        at += n;
        if (*at) at++;
    }
    mem_release(tidy);
    return found;
}

size_t path_common_folders(const char* a, const char* b) {
    size_t common = 0;
    for (size_t i = 0;; i++) {
        // Only "/" marks a boundary here; "ab/cd" and "ab/ce" share 2, the index of their last
        // common boundary.
        bool a_ends = a[i] == '\0' || a[i] == '/', b_ends = b[i] == '\0' || b[i] == '/';
        if (a_ends && b_ends) {
            common = i;
            if (a[i] == '\0' || b[i] == '\0') return common;
            continue;
        }
        if (a[i] != b[i]) return common;
    }
}
