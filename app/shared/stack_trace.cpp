#include "shared/stack_trace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace velmora {
namespace {

QString demangled(const char *name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && text ? QString::fromLocal8Bit(text.get()) : QString::fromLocal8Bit(name);
}

// Separate debug files are not looked for: a trace is made while something is failing, and
// finding them may mean asking a debuginfod server over the network.
int noSeparateDebugInfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *,
                        GElf_Word, char **) {
    return -1;
}

const Dwfl_Callbacks processCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = noSeparateDebugInfo,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

// "lib.so(velmora::foo()+0x12) [0x…]", or "lib.so(+0x3a0) [0x…]" where no symbol covers the
// address. The names come from each file's full symbol table, so functions the library keeps to
// itself (hidden, or in an anonymous namespace) are named as well as exported ones.
QString describeFrame(Dwfl *dwfl, void *frame, bool isReturnAddress) {
    const auto address = reinterpret_cast<Dwarf_Addr>(frame);
    // A return address points past the call; the call itself is one byte before.
    const Dwarf_Addr lookup = isReturnAddress ? address - 1 : address;
    const QString at = QStringLiteral(" [0x%1]").arg(quintptr(address), 0, 16);
    Dwfl_Module *module = dwfl ? dwfl_addrmodule(dwfl, lookup) : nullptr;
    if (!module)
        return QStringLiteral("??") + at;
    Dwarf_Addr moduleStart = 0;
    const char *moduleName =
        dwfl_module_info(module, nullptr, &moduleStart, nullptr, nullptr, nullptr, nullptr, nullptr);
    const QString file = QString::fromLocal8Bit(moduleName ? moduleName : "??");
    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char *name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
    if (!name)
        return file + QStringLiteral("(+0x%1)").arg(address - moduleStart, 0, 16) + at;
    return file + QLatin1Char('(') + demangled(name) +
           QStringLiteral("+0x%1)").arg(offset + (isReturnAddress ? 1 : 0), 0, 16) + at;
}

} // namespace

QString currentStackTrace(int skip) {
    constexpr int maxFrames = 64;
    void *frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    // The caller's frame is the first one to show. Usually it follows this function's own, but a
    // sanitizer's wrapper around backtrace() comes first too: it is found by its return address.
    const void *const caller = __builtin_return_address(0);
    int first = 1;
    for (int i = 0; i < count; ++i) {
        if (frames[i] == caller) {
            first = i;
            break;
        }
    }
    std::unique_ptr<Dwfl, void (*)(Dwfl *)> dwfl(dwfl_begin(&processCallbacks), dwfl_end);
    if (dwfl) {
        dwfl_report_begin(dwfl.get());
        const bool reported = dwfl_linux_proc_report(dwfl.get(), ::getpid()) == 0 &&
                              dwfl_report_end(dwfl.get(), nullptr, nullptr) == 0;
        if (!reported)
            dwfl.reset();
    }
    QString trace;
    for (int i = first + skip; i < count; ++i)
        trace += QStringLiteral("#%1 ").arg(i - first - skip) + describeFrame(dwfl.get(), frames[i], true) +
                 QLatin1Char('\n');
    return trace;
}
} // namespace velmora
