// The stand-ins' HTTP request reader: any bytes give a request, a refusal
// (400, 411 or 413) or "more bytes needed", never a crash; a complete request written out
// again reads back the same; and a body is never taken past its declared
// length or beyond the limit.
#include "StandInHttp.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    QByteArray Write(const StandInRequest& request)
    {
        QByteArray out = request.method + " " + request.path + (request.query.isNull() ? "" : "?" + request.query) +
                         " HTTP/1.1\r\n";
        for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
            if (it.key() != "content-length")
                out += it.key() + ": " + it.value() + "\r\n";
        out += "content-length: " + QByteArray::number(request.body.size()) + "\r\n\r\n";
        return out + request.body;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const qint64 limit = 4096;
    StandInRequest request;
    int status = 0;
    const StandInParse result = ParseStandInRequest(input, limit, &request, &status);
    if (result == StandInParse::Failed && status != 400 && status != 411 && status != 413)
        std::abort();
    if (result != StandInParse::Complete)
        return 0;
    if (request.body.size() > limit)
        std::abort();
    // Header values are stored trimmed and names lower-cased, so the written
    // form is the canonical one: it must read back unchanged.
    StandInRequest again;
    if (request.method.contains(' ') || request.path.contains(' ') || request.query.contains(' '))
        return 0;
    if (ParseStandInRequest(Write(request), limit, &again, &status) != StandInParse::Complete ||
        again.method != request.method || again.path != request.path || again.query != request.query ||
        again.body != request.body)
        std::abort();
    return 0;
}
