// Who holds a loopback port, read from the text of /proc (net_proc.h).
#include "core/net_proc.h"
#include "core/files.h"
#include "core/memory.h"

#include <stdlib.h>
#include <string.h>

// The most of a socket table read: some 150 bytes a socket, so room for
// hundreds of thousands of them.
static const uint64_t k_table_limit = 64u << 20;
// A status or fdinfo file is a few hundred bytes.
static const uint64_t k_small_limit = 64u << 10;
// The state column of a listening socket.
static const unsigned long k_tcp_listen = 0x0A;
// The columns of a table row: sl local rem st tx:rx tr:when retrnsmt uid timeout inode.
static const int k_column_local = 1, k_column_state = 3, k_column_uid = 7, k_column_inode = 9;

// The next run of non-blank bytes at or after *at, up to `end`; false at the end.
static bool net_proc_field(const char** at, const char* end, const char** out_start, size_t* out_length) {
    const char* p = *at;
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\t') p++;
    *at = p;
    *out_start = start;
    *out_length = (size_t)(p - start);
    return p > start;
}

// A whole field read as a number in `base`; false when any of it isn't one.
static bool net_proc_number(const char* start, size_t length, int base, uint64_t* out) {
    char text[40];
    if (length == 0 || length >= sizeof text) return false;
    memcpy(text, start, length);
    text[length] = '\0';
    char* stop = nullptr;
    *out = strtoull(text, &stop, base);
    return stop == text + length;
}

// True when a table's local address (hex, as the kernel writes it) takes
// connections made to 127.0.0.1: 127.0.0.1 itself, any address, or for
// IPv6 the unspecified address (which takes IPv4 unless it is v6-only; not
// told here, so counted) and ::ffff:127.0.0.1.
static bool net_proc_reaches_loopback(const char* address, size_t length, bool six) {
    static const char* const k_four[] = {"0100007F", "00000000"};
    static const char* const k_six[] = {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"};
    const char* const* wanted = six ? k_six : k_four;
    for (int i = 0; i < 2; i++) {
        if (strlen(wanted[i]) == length && memcmp(wanted[i], address, length) == 0) return true;
    }
    return false;
}

// One row of a table, from `line` to `end`.
static void net_proc_row(const char* line, const char* end, bool six, uint32_t port, uint32_t uid,
                         NetProcListeners* found) {
    const char* fields[k_column_inode + 1];
    size_t lengths[k_column_inode + 1];
    const char* at = line;
    for (int i = 0; i <= k_column_inode; i++) {
        if (!net_proc_field(&at, end, &fields[i], &lengths[i])) return;
    }
    // The local column is ADDRESS:PORT.
    const char* colon = (const char*)memchr(fields[k_column_local], ':', lengths[k_column_local]);
    if (!colon) return;
    size_t address_length = (size_t)(colon - fields[k_column_local]);
    size_t port_length = lengths[k_column_local] - address_length - 1;
    uint64_t local_port = 0, state = 0, owner = 0, inode = 0;
    if (!net_proc_number(colon + 1, port_length, 16, &local_port) ||
        !net_proc_number(fields[k_column_state], lengths[k_column_state], 16, &state) ||
        !net_proc_number(fields[k_column_uid], lengths[k_column_uid], 10, &owner) ||
        !net_proc_number(fields[k_column_inode], lengths[k_column_inode], 10, &inode)) {
        return;
    }
    if (state != k_tcp_listen || local_port != port) return;
    if (!net_proc_reaches_loopback(fields[k_column_local], address_length, six)) return;
    if (owner != uid || found->count == k_net_proc_listeners_max) {
        found->foreign = true;
        return;
    }
    found->inodes[found->count++] = inode;
}

static bool net_proc_scan(const char* path, bool six, uint32_t port, uint32_t uid, NetProcListeners* found) {
    size_t length = 0;
    char* text = file_read_regular(path, k_table_limit, &length, nullptr);
    if (!text) return false;
    const char* end = text + length;
    // The first line names the columns.
    const char* line = (const char*)memchr(text, '\n', length);
    while (line && line < end) {
        line++;
        const char* feed = (const char*)memchr(line, '\n', (size_t)(end - line));
        net_proc_row(line, feed ? feed : end, six, port, uid, found);
        line = feed;
    }
    mem_release(text);
    return true;
}

bool net_proc_listeners(const char* root, uint32_t port, uint32_t uid, NetProcListeners* out) {
    memset(out, 0, sizeof *out);
    char* four = text_printf("%s/net/tcp", root);
    char* six = text_printf("%s/net/tcp6", root);
    bool read = net_proc_scan(four, false, port, uid, out);
    if (read) net_proc_scan(six, true, port, uid, out);
    mem_release(four);
    mem_release(six);
    return read;
}

// The value after "`key`:" at the start of a line of `text`, up to the
// line's end; absent when no line starts so.
static const char* net_proc_value(const char* text, const char* key) {
    size_t key_length = strlen(key);
    for (const char* line = text; line && *line; line = strchr(line, '\n'), line = line ? line + 1 : nullptr) {
        if (strncmp(line, key, key_length) == 0 && line[key_length] == ':') return line + key_length + 1;
    }
    return nullptr;
}

// The first whole number after `key`'s colon in `text`, and the ones after
// it when `skip` says so; false when there is none.
static bool net_proc_key_number(const char* text, const char* key, int skip, uint64_t* out) {
    const char* value = net_proc_value(text, key);
    if (!value) return false;
    const char* end = value + strcspn(value, "\n");
    const char* field = nullptr;
    size_t length = 0;
    for (int i = 0; i <= skip; i++) {
        if (!net_proc_field(&value, end, &field, &length)) return false;
    }
    return net_proc_number(field, length, 10, out);
}

bool net_proc_status(const char* root, const char* who, uint32_t* out_pid, uint32_t* out_uid) {
    char* path = text_printf("%s/%s/status", root, who);
    char* text = file_read_regular(path, k_small_limit, nullptr, nullptr);
    mem_release(path);
    uint64_t pid = 0, uid = 0;
    // "Uid:" holds the real, effective, saved and file-system ids.
    bool found = text && net_proc_key_number(text, "Pid", 0, &pid) && net_proc_key_number(text, "Uid", 1, &uid) &&
                 pid <= UINT32_MAX && uid <= UINT32_MAX;
    mem_release(text);
    if (found) {
        *out_pid = (uint32_t)pid;
        *out_uid = (uint32_t)uid;
    }
    return found;
}

bool net_proc_holds(const char* root, uint32_t pid, uint64_t inode) {
    char* folder = text_printf("%s/%u/fdinfo", root, (unsigned)pid);
    int32_t count = 0;
    char** names = dir_list(folder, nullptr, &count);
    bool held = false;
    for (int32_t i = 0; i < count && !held; i++) {
        char* path = text_printf("%s/%s", folder, names[i]);
        char* text = file_read_regular(path, k_small_limit, nullptr, nullptr);
        mem_release(path);
        uint64_t got = 0;
        held = text && net_proc_key_number(text, "ino", 0, &got) && got == inode;
        mem_release(text);
    }
    dir_list_free(names, count);
    mem_release(folder);
    return held;
}
