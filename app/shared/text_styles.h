#pragma once

#include <QColor>
#include <QFont>

#include <optional>

#include "velmora_app_export.h"

class QWidget;

namespace velmora {

// The families the screens ask for; installFontFamilies() maps them to the installed fonts.
inline constexpr const char *interDisplayFamily = "InterDisplay";
inline constexpr const char *jetBrainsMonoFamily = "JetBrainsMono";

// Maps "InterDisplay" to Inter Display and "JetBrainsMono" to JetBrains Mono (Debian's
// fonts-inter and fonts-jetbrains-mono). Call once at start-up, before the first text is laid
// out; later calls do nothing. A missing font is logged and the default font is used instead.
VELMORA_APP_EXPORT void installFontFamilies();

// A text style: a font (family, size, and the weight only when the style sets one), an optional
// colour, and a line height as a multiple of the font size. Sizes are logical pixels, so a text
// keeps its place in the fixed-size window whatever the display's font DPI. What the style does
// not set (weight, colour) is inherited from the widget it is applied to.
class VELMORA_APP_EXPORT TextStyle {
public:
    static constexpr qreal defaultHeight = 1.6;

    TextStyle() = default;
    TextStyle(const QFont &font, std::optional<QColor> color, qreal height = defaultHeight);

    const QFont &font() const { return m_font; }
    std::optional<QColor> color() const { return m_color; }
    qreal height() const { return m_height; }
    int size() const { return m_font.pixelSize(); }
    // The weight, or nothing when it is inherited.
    std::optional<int> weight() const;
    // Height of one line box in pixels: the size times the line height.
    int lineBoxHeight() const;

    // Copies with one thing changed, for the one-off variants of a screen.
    TextStyle withColor(const QColor &color) const;
    TextStyle withWeight(int weight) const;
    TextStyle withSize(int size) const;
    TextStyle withFamily(const QString &family) const;
    TextStyle withLetterSpacing(qreal pixels) const;
    TextStyle withHeight(qreal height) const;

    // Sets the font and, when the style has one, the text colour (all palette groups, so a
    // disabled parent does not grey the text). A QLabel also gets the style's line box: the
    // space above the first and below the last line, split evenly, as vertical margins.
    void apply(QWidget *widget) const;

    friend bool operator==(const TextStyle &a, const TextStyle &b) {
        return a.m_font == b.m_font && a.m_color == b.m_color && a.m_height == b.m_height;
    }

private:
    QFont m_font;
    std::optional<QColor> m_color;
    qreal m_height = defaultHeight;
};

// The one factory of the named styles: family "InterDisplay", the size, line height 1.6, and the
// colour and weight when given (inherited otherwise).
VELMORA_APP_EXPORT TextStyle _createTextStyle(int size, std::optional<QColor> color = std::nullopt,
                                              std::optional<int> fontWeight = std::nullopt);

// The named styles, each created on first use and then shared. "Bold" is weight 700, "wt" white.
VELMORA_APP_EXPORT const TextStyle &txStyle10();
VELMORA_APP_EXPORT const TextStyle &txStyle10Bold();
VELMORA_APP_EXPORT const TextStyle &txStyle10Boldwt();
VELMORA_APP_EXPORT const TextStyle &txStyle11();
VELMORA_APP_EXPORT const TextStyle &txStyle12();
VELMORA_APP_EXPORT const TextStyle &txStyle13();
VELMORA_APP_EXPORT const TextStyle &txStyle13Boldwt();
VELMORA_APP_EXPORT const TextStyle &txStyle14();
VELMORA_APP_EXPORT const TextStyle &txStyle14wt();
VELMORA_APP_EXPORT const TextStyle &txStyle14Boldwt();
VELMORA_APP_EXPORT const TextStyle &txStyle15Bold();
VELMORA_APP_EXPORT const TextStyle &txStyle15Boldwt();
VELMORA_APP_EXPORT const TextStyle &txStyle16();
VELMORA_APP_EXPORT const TextStyle &txStyle16Boldwt();
VELMORA_APP_EXPORT const TextStyle &txStyle18Bold();
VELMORA_APP_EXPORT const TextStyle &txStyle20Bold();
VELMORA_APP_EXPORT const TextStyle &txStyle20Boldwt();

} // namespace velmora
