// An upload as the reference server receives it: the first line of the input is the request's
// Content-Type header, the rest its body. The parser may refuse the body; the parts it reads
// must each have a name and a body that stands in the request body.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "multipart_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace velmora::server;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const MultipartResult result = parseMultipart(contentType, body);
    if (!result.error.isEmpty()) {
        if (!result.parts.isEmpty())
            fuzzFailure("a refused body gave parts", result.error.toStdString());
        return 0;
    }
    for (const MultipartPart &part : result.parts) {
        if (part.name.isEmpty())
            fuzzFailure("a part without a name", part.body.toStdString());
        if (!part.body.isEmpty() && !body.contains(part.body))
            fuzzFailure("a part's body is not in the request body", part.body.toStdString());
    }
    return 0;
}
