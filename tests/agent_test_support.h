// Helpers for the agent tests: temporary folders, qor processes started
// and always ended, and raw loopback connections.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/agent.h"
#include "core/memory.h"
#include "json/json.h"

namespace agent_test {

inline double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

inline void pause_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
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

inline void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/qor_agent_XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempDir() {
        if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string sub(const std::string& name) const { return path + "/" + name; }
    std::string session_file() const { return path + "/.qor/session.json"; }
};

// A parsed JSON value freed with its holder.
struct Json {
    JsonValue* value = nullptr;
    explicit Json(const std::string& text) {
        char* error = nullptr;
        value = json_parse(text.data(), text.size(), &error);
        mem_release(error);
    }
    ~Json() { json_free(value); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    const JsonValue* get(const char* key) const { return value ? json_get(value, key) : nullptr; }
    bool ok() const {
        const JsonValue* v = get("ok");
        return v && v->kind == JSON_BOOL && v->flag;
    }
    std::string code() const {
        const JsonValue* error = get("error");
        const char* text = error ? json_get_string(error, "code") : nullptr;
        return text ? text : "";
    }
    std::string message() const {
        const JsonValue* error = get("error");
        const char* text = error ? json_get_string(error, "message") : nullptr;
        return text ? text : "";
    }
};

struct SessionInfo {
    uint32_t port = 0;
    std::string token;
    double pid = 0;
};

inline bool read_session(const std::string& path, SessionInfo* info) {
    Json file(read_text(path));
    if (!file.value || file.value->kind != JSON_OBJECT) return false;
    const JsonValue* port = file.get("port");
    const JsonValue* pid = file.get("pid");
    const char* token = json_get_string(file.value, "token");
    if (!port || port->kind != JSON_NUMBER || !token || !pid || pid->kind != JSON_NUMBER) return false;
    info->port = (uint32_t)port->number;
    info->token = token;
    info->pid = pid->number;
    return true;
}

inline std::vector<char*> make_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QOR_TOOL_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits for the child's end up to `seconds`; its exit code, 128 + signal,
// or -1 when it is still running.
inline int wait_exit(pid_t pid, double seconds) {
    double end = now_seconds() + seconds;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -2;
        }
        if (now_seconds() > end) return -1;
        pause_ms(5);
    }
}

// `qor serve` (or edit) in a folder, killed in the destructor if it is
// still running.
struct Server {
    pid_t pid = -1;
    std::string dir;
    std::string err_path;
    SessionInfo info;
    int exit_code = -1;

    // Starts it; with `wait_file`, waits until the session file names this
    // process. False when it ended first or the file did not appear.
    bool start(const std::string& folder, const std::vector<std::string>& args, bool wait_file = true) {
        dir = folder;
        err_path = folder + "/.serve_err_" + std::to_string(rand());
        std::vector<char*> argv = make_argv(args);
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(err, 2);
            execv(QOR_TOOL_PATH, argv.data());
            _exit(127);
        }
        if (pid < 0 || !wait_file) return pid > 0;
        double end = now_seconds() + 20.0;
        while (now_seconds() < end) {
            SessionInfo got;
            if (read_session(folder + "/.qor/session.json", &got) && got.pid == (double)pid) {
                info = got;
                return true;
            }
            int code = wait_exit(pid, 0);
            if (code != -1) {
                exit_code = code;
                pid = -1;
                return false;
            }
            pause_ms(10);
        }
        return false;
    }
    int wait(double seconds) {
        if (pid <= 0) return exit_code;
        int code = wait_exit(pid, seconds);
        if (code != -1) {
            exit_code = code;
            pid = -1;
        }
        return code;
    }
    std::string stderr_text() const { return read_text(err_path); }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the qor tool to its end in `cwd` with `input` on its standard input.
inline ToolResult run_tool(const std::string& cwd, const std::vector<std::string>& args,
                           const std::string& input = "") {
    ToolResult result;
    char io_pattern[] = "/tmp/qor_agent_io_XXXXXX";
    const char* io = mkdtemp(io_pattern);
    if (!io) return result;
    std::string in_path = std::string(io) + "/in", out_path = std::string(io) + "/out",
                err_path = std::string(io) + "/err";
    write_text(in_path, input);
    std::vector<char*> argv = make_argv(args);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(QOR_TOOL_PATH, argv.data());
        _exit(127);
    }
    if (pid > 0) {
        result.code = wait_exit(pid, 60.0);
        if (result.code == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(io);
    return result;
}

// A plain loopback connection for speaking the protocol byte by byte.
struct Raw {
    int fd = -1;
    std::string buffered;
    explicit Raw(uint32_t port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
            close(fd);
            fd = -1;
        }
        int one = 1;
        if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool send_text(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }
    // The next line without its line feed; "<timeout>" or "<closed>" when
    // none came.
    std::string line(int timeout_ms = 10000) {
        double end = now_seconds() + timeout_ms / 1000.0;
        for (;;) {
            size_t feed = buffered.find('\n');
            if (feed != std::string::npos) {
                std::string answer = buffered.substr(0, feed);
                buffered.erase(0, feed + 1);
                return answer;
            }
            int left = (int)((end - now_seconds()) * 1000.0);
            if (left <= 0) return "<timeout>";
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char chunk[65536];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return "<closed>";
            buffered.append(chunk, (size_t)n);
        }
    }
    // True when the server closes the connection within the time, with no
    // bytes sent first.
    bool closed_within(int timeout_ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        return recv(fd, &c, 1, 0) <= 0;
    }
    // True when nothing arrives within the time.
    bool silent_for(int ms) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
};

inline std::string request(const std::string& op, const std::string& token, const std::string& more = "") {
    return "{\"op\":\"" + op + "\",\"token\":\"" + token + "\"" + more + "}\n";
}

} // namespace agent_test
