#pragma once

#include <QColor>

namespace velmora {

// Every screen draws white and translucent white on the dark page colour; these are the few
// colours that carry a meaning across screens.

// White at 10 %: outlines and rules.
inline constexpr QColor borderColor{255, 255, 255, 26};
// White at 20 %: secondary text, such as the idle status label.
inline constexpr QColor greyTextColors{255, 255, 255, 51};

// Default button fill, "Start Timer", "Submit Timesheet", the sync banner, the text cursor.
inline constexpr QColor primaryColor{0x61, 0x33, 0xD1};
// "Resume" buttons, the restart button, the day-complete figures.
inline constexpr QColor goColor{0x17, 0xB8, 0x7A};
// Active and complete status, the selected project's check mark.
inline constexpr QColor liveColor{0x2B, 0xD1, 0x7E};
// Paused status, the unended-session banner, the no-projects note.
inline constexpr QColor attentionColor{0xF5, 0x9E, 0x31};
// The end button and error texts.
inline constexpr QColor stopColor{0xED, 0x45, 0x45};

// White at the given opacity (0 to 1), the way the screens derive most of their text colours.
constexpr QColor whiteAt(double opacity) {
    const double clamped = opacity < 0 ? 0 : (opacity > 1 ? 1 : opacity);
    return QColor(255, 255, 255, int(clamped * 255 + 0.5));
}

} // namespace velmora
