// Arbitrary bytes as the qor tool's command line (arguments split at NUL
// bytes), as a request line of `qor call -` and as a response line.
#include "json/json.h"
#include "tools/qor/qor_args.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArgv words("qor", data, size);

    QorArgs args;
    bool ok = qor_args_parse(words.argc(), words.argv.data(), &args);
    // A refusal always says something; a call always has a request object.
    if (!ok && args.command != QOR_USAGE) abort();
    if (!ok && !args.error && !args.usage) abort();
    if (args.command == QOR_CALL && (!args.request || args.request->kind != JSON_OBJECT)) abort();
    qor_args_free(&args);

    // The tool hands over one line of its input at a time: up to the first line feed.
    const uint8_t* feed = (const uint8_t*)memchr(data, '\n', size);
    size_t first_line = feed ? (size_t)(feed - data) : size;
    StrBuf line = {};
    if (qor_request_line((const char*)data, first_line, "00112233445566778899aabbccddeeff", &line)) {
        if (line.length == 0 || memchr(line.data, '\n', (size_t)line.length)) abort();
    }
    strbuf_release(&line);
    qor_response_ok((const char*)data, size);
    return 0;
}
