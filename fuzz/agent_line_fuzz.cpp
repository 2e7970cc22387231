// Arbitrary bytes as what an agent connection sends: split into packets,
// taken as lines and answered through the token check and the request path.
// Every blank line must go unanswered and every other line must get exactly
// one compact JSON object back.
#include "agent/agent.h"
#include "command/command.h"
#include "json/json.h"
#include "scene/node_types.h"
#include "scene/scene.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The token the seeds carry, so that requests get past the check too.
static const char k_fuzz_token[] = "00112233445566778899aabbccddeeff";

static SessionServer* fuzz_server(void) {
    static SessionServer* server = nullptr;
    if (!server) {
        char* error = nullptr;
        server = session_server_start(nullptr, 0, nullptr, &error);
        if (!server) abort();
        memcpy(server->token, k_fuzz_token, sizeof k_fuzz_token);
    }
    return server;
}

static void fuzz_check_answer(const StrBuf* out) {
    char* error = nullptr;
    JsonValue* answer = json_parse(out->data, (size_t)out->length, &error);
    if (!answer || answer->kind != JSON_OBJECT || !json_get(answer, "ok") || memchr(out->data, '\n', out->length)) {
        abort();
    }
    mem_release(error);
    json_free(answer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SessionServer* server = fuzz_server();
    // A fresh session each time, with the generic commands (none of which
    // touch files), so that one input cannot change the next.
    Session* session = session_create("headless", node_new(node_class_find("Node2D"), "Main"));
    const OpSpec* opspecs[] = {&op_spec_ops, &op_spec_changes, &op_spec_batch,
                             &op_spec_undo, &op_spec_redo, &op_spec_quit};
    for (const OpSpec* opspec : opspecs) session_register(session, opspec);
    server->session = session;

    // The first byte sets the packet size, so lines arrive whole, split and
    // joined in every way.
    size_t piece = size > 0 ? (size_t)data[0] % 64 + 1 : 1;
    SessionConn conn = {};
    conn.socket = NET_NONE;
    StrBuf out = {};
    for (size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
        size_t count = size - at < piece ? size - at : piece;
        strbuf_append_bytes(&conn.pending, data + at, count);
        const char* line = nullptr;
        size_t length = 0;
        while (session_conn_next_line(&conn, &line, &length)) {
            out.length = 0;
            bool blank = length == 0 || (length == 1 && line[0] == '\r');
            bool answered = session_server_answer(server, line, length, &out);
            if (answered == blank) abort();
            if (answered) fuzz_check_answer(&out);
        }
        session_conn_compact(&conn);
    }
    strbuf_release(&out);
    strbuf_release(&conn.pending);
    server->session = nullptr;
    session_free(session);
    return 0;
}
