// The media player relay's reader of the library's requests (any local
// program may connect to the relay): any bytes give a request or a refusal
// with 400, 404 or 405, never a crash; a request names a source id without
// a slash, GET or HEAD, and at most a plain byte range; and written out
// again it reads back the same.
#include "HttpRelay.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), int(size));
    HttpRelay::Request request;
    int status = 0;
    if (!HttpRelay::ParseRequest(head, &request, &status))
    {
        if (status != 400 && status != 404 && status != 405)
            std::abort();
        return 0;
    }
    if ((request.method != "GET" && request.method != "HEAD") || request.id.isEmpty() || request.id.contains('/'))
        std::abort();
    for (char c : request.range)
        if (!(c >= '0' && c <= '9') && c != '-' && c != ',' && c != '=' && !(c >= 'a' && c <= 'z'))
            std::abort();
    if (!request.range.isEmpty() && !request.range.startsWith("bytes="))
        std::abort();
    QByteArray again = request.method + " /" + request.id + "/" + request.rest + " HTTP/1.1\r\nHost: x";
    if (!request.range.isEmpty())
        again += "\r\nRange: " + request.range;
    HttpRelay::Request back;
    if (!HttpRelay::ParseRequest(again, &back, &status) || back.method != request.method || back.id != request.id ||
        back.rest != request.rest || back.range != request.range)
        std::abort();
    return 0;
}
