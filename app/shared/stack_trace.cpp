#include "shared/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace velmora {
namespace {
// "lib.so(_ZN3foo3barEv+0x12) [0x…]" → "lib.so(foo::bar()+0x12) [0x…]"
QString demangleFrame(const char *frame) {
    QString text = QString::fromLocal8Bit(frame);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
    if (open < 0 || plus <= open + 1)
        return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name)
        return text;
    return text.left(open + 1) + QString::fromLocal8Bit(name.get()) + text.mid(plus);
}
} // namespace

QString currentStackTrace(int skip) {
    constexpr int maxFrames = 64;
    void *frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols)
        return {};
    QString trace;
    // Frame 0 is this function.
    for (int i = 1 + skip; i < count; ++i) {
        trace +=
            QStringLiteral("#%1 ").arg(i - 1 - skip) + demangleFrame(symbols.get()[i]) + QLatin1Char('\n');
    }
    return trace;
}
} // namespace velmora
