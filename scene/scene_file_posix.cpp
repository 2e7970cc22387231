// The file system's own identity of a scene file, for telling when an
// instance chain comes back to a file it is already reading.
#include "scene/scene_file.h"

#include <sys/stat.h>

char* scene_file_identity(const char* path, bool* out_regular) {
    struct stat info;
    if (out_regular) *out_regular = false;
    if (!path || stat(path, &info) != 0) return nullptr;
    if (out_regular) *out_regular = S_ISREG(info.st_mode);
    return text_printf("file %llu:%llu", (unsigned long long)info.st_dev, (unsigned long long)info.st_ino);
}
