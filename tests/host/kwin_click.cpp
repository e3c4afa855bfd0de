// A left click at a point of the desktop, through KWin's fake-input protocol: the pointer of the
// KDE suites' dialog driver (kde_share_dialog.py).
// Usage: kwin_click X Y        (the desktop's layout coordinates)
// Exits 0 once KWin has taken the click in, 1 where it offers no fake-input protocol.

#include "kwin_fake_input.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kwin_click X Y\n");
        return 2;
    }
    KWinFakeInput input;
    if (!input.open()) {
        std::fprintf(stderr, "kwin_click: KWin offers no fake-input protocol (version 4)\n");
        return 1;
    }
    return input.click(std::strtod(argv[1], nullptr), std::strtod(argv[2], nullptr)) ? 0 : 1;
}
