// A sign-in or approval form as a browser posts it (application/x-www-form-urlencoded). Every
// name is kept once, with its first value.
#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "http_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace velmora::server;
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QPair<QString, QString>> form = parseFormBody(body);
    QSet<QString> names;
    for (const auto &[name, value] : form) {
        if (names.contains(name))
            fuzzFailure("a name is kept twice", name.toStdString());
        names.insert(name);
        if (formValue(form, name) != value)
            fuzzFailure("a name's value is not its first", name.toStdString(), value.toStdString());
    }
    return 0;
}
