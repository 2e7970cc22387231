// Running our own programs (and other local servers) as real processes, for
// the agent tests and the agent load benchmark alike: no GoogleTest here.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/runtime.h"
#include "json/json.h"

namespace agent_test {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

inline void remove_tree(const std::string& path) {
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Starts args[0] (looked up in PATH when it has no "/") in `cwd`, its
// standard streams read from and written to the given files (absent:
// /dev/null). The child's pid, or -1.
inline pid_t spawn(const std::string& cwd, const std::vector<std::string>& args, const char* in_path = nullptr,
                   const char* out_path = nullptr, const char* err_path = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const char* paths[3] = {in_path, out_path, err_path};
        for (int fd = 0; fd < 3; fd++) {
            int opened = paths[fd] ? open(paths[fd], fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                   : open("/dev/null", O_RDWR);
            if (opened < 0) _exit(126);
            dup2(opened, fd);
            if (opened > 2) close(opened);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child's end up to `seconds`; its exit code, 128 + signal,
// or -1 when it is still running.
inline int wait_exit(pid_t pid, double seconds) {
    double end = clock_seconds() + seconds;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -2;
        }
        if (clock_seconds() > end) return -1;
        sleep_ms(5);
    }
}

// Gives the child `seconds` to end by itself, then kills it.
inline void end_process(pid_t pid, double seconds) {
    if (pid <= 0) return;
    if (wait_exit(pid, seconds) != -1) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline bool send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

inline std::string read_text(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    return text;
}

struct SessionInfo {
    uint32_t port = 0;
    std::string token;
    double pid = 0;
};

inline bool read_session(const std::string& path, SessionInfo* info) {
    std::string text = read_text(path);
    char* error = nullptr;
    JsonValue* file = json_parse(text.data(), text.size(), &error);
    mem_release(error);
    bool ok = false;
    if (file && file->kind == JSON_OBJECT) {
        const JsonValue* port = json_get(file, "port");
        const JsonValue* pid = json_get(file, "pid");
        const char* token = json_get_string(file, "token");
        ok = port && port->kind == JSON_NUMBER && token && pid && pid->kind == JSON_NUMBER;
        if (ok) {
            info->port = (uint32_t)port->number;
            info->token = token;
            info->pid = pid->number;
        }
    }
    json_free(file);
    return ok;
}

// Waits until `folder`'s session file names the process `pid`. 1 when it
// does, 0 when the time ran out, and otherwise -1 with the exit code in
// *out_exit: the process ended first.
inline int wait_session(const std::string& folder, pid_t pid, double seconds, SessionInfo* info, int* out_exit) {
    double end = clock_seconds() + seconds;
    while (clock_seconds() < end) {
        SessionInfo got;
        if (read_session(folder + "/.qor/session.json", &got) && got.pid == (double)pid) {
            *info = got;
            return 1;
        }
        int code = wait_exit(pid, 0);
        if (code != -1) {
            *out_exit = code;
            return -1;
        }
        sleep_ms(10);
    }
    return 0;
}

} // namespace agent_test
