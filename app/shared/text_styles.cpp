#include "text_styles.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <mutex>

namespace velmora {

void installFontFamilies() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::pair<const char *, const char *> families[] = {
            {interDisplayFamily, "Inter Display"},
            {jetBrainsMonoFamily, "JetBrains Mono"},
        };
        for (const auto &[name, installed] : families) {
            QFont::insertSubstitution(QLatin1String(name), QLatin1String(installed));
            if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
                !QFontDatabase::hasFamily(QLatin1String(installed)))
                qWarning().noquote() << QStringLiteral("font family %1 is not installed; %2 texts use the "
                                                       "default font")
                                            .arg(QLatin1String(installed), QLatin1String(name));
        }
    });
}

TextStyle::TextStyle(const QFont &font, std::optional<QColor> color, qreal height)
    : m_font(font), m_color(color), m_height(height) {}

std::optional<int> TextStyle::weight() const {
    if (!(m_font.resolveMask() & QFont::WeightResolved))
        return std::nullopt;
    return int(m_font.weight());
}

int TextStyle::lineBoxHeight() const {
    return int(std::lround(m_height * size()));
}

TextStyle TextStyle::withColor(const QColor &color) const {
    return TextStyle(m_font, color, m_height);
}

TextStyle TextStyle::withWeight(int weight) const {
    QFont font = m_font;
    font.setWeight(QFont::Weight(weight));
    return TextStyle(font, m_color, m_height);
}

TextStyle TextStyle::withSize(int size) const {
    QFont font = m_font;
    font.setPixelSize(size);
    return TextStyle(font, m_color, m_height);
}

TextStyle TextStyle::withFamily(const QString &family) const {
    QFont font = m_font;
    font.setFamily(family);
    return TextStyle(font, m_color, m_height);
}

TextStyle TextStyle::withLetterSpacing(qreal pixels) const {
    QFont font = m_font;
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    return TextStyle(font, m_color, m_height);
}

TextStyle TextStyle::withHeight(qreal height) const {
    return TextStyle(m_font, m_color, height);
}

void TextStyle::apply(QWidget *widget) const {
    if (!widget)
        return;
    // Only the attributes the style sets replace the widget's; the rest stay inherited.
    widget->setFont(m_font);
    if (m_color) {
        QPalette palette = widget->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, *m_color);
        widget->setPalette(palette);
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const int extra = std::max(0, lineBoxHeight() - QFontMetrics(label->font()).height());
        QMargins margins = label->contentsMargins();
        margins.setTop(extra / 2);
        margins.setBottom(extra - extra / 2);
        label->setContentsMargins(margins);
    }
}

TextStyle _createTextStyle(int size, std::optional<QColor> color, std::optional<int> fontWeight) {
    QFont font;
    // A fresh QFont carries the application default in every attribute; resolve only what the
    // style sets, so the rest is inherited where the style is applied.
    font.setResolveMask(0);
    font.setFamily(QLatin1String(interDisplayFamily));
    font.setPixelSize(size);
    if (fontWeight)
        font.setWeight(QFont::Weight(*fontWeight));
    return TextStyle(font, color, TextStyle::defaultHeight);
}

namespace {
constexpr int bold = 700;
constexpr QColor white(255, 255, 255);
} // namespace

const TextStyle &txStyle10() {
    static const TextStyle style = _createTextStyle(10);
    return style;
}
const TextStyle &txStyle10Bold() {
    static const TextStyle style = _createTextStyle(10, std::nullopt, bold);
    return style;
}
const TextStyle &txStyle10Boldwt() {
    static const TextStyle style = _createTextStyle(10, white, bold);
    return style;
}
const TextStyle &txStyle11() {
    static const TextStyle style = _createTextStyle(11);
    return style;
}
const TextStyle &txStyle12() {
    static const TextStyle style = _createTextStyle(12);
    return style;
}
const TextStyle &txStyle13() {
    static const TextStyle style = _createTextStyle(13);
    return style;
}
const TextStyle &txStyle13Boldwt() {
    static const TextStyle style = _createTextStyle(13, white, bold);
    return style;
}
const TextStyle &txStyle14() {
    static const TextStyle style = _createTextStyle(14);
    return style;
}
const TextStyle &txStyle14wt() {
    static const TextStyle style = _createTextStyle(14, white);
    return style;
}
const TextStyle &txStyle14Boldwt() {
    static const TextStyle style = _createTextStyle(14, white, bold);
    return style;
}
const TextStyle &txStyle15Bold() {
    static const TextStyle style = _createTextStyle(15, std::nullopt, bold);
    return style;
}
const TextStyle &txStyle15Boldwt() {
    static const TextStyle style = _createTextStyle(15, white, bold);
    return style;
}
const TextStyle &txStyle16() {
    static const TextStyle style = _createTextStyle(16);
    return style;
}
const TextStyle &txStyle16Boldwt() {
    static const TextStyle style = _createTextStyle(16, white, bold);
    return style;
}
const TextStyle &txStyle18Bold() {
    static const TextStyle style = _createTextStyle(18, std::nullopt, bold);
    return style;
}
const TextStyle &txStyle20Bold() {
    static const TextStyle style = _createTextStyle(20, std::nullopt, bold);
    return style;
}
const TextStyle &txStyle20Boldwt() {
    static const TextStyle style = _createTextStyle(20, white, bold);
    return style;
}

} // namespace velmora
