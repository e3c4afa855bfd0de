#include "features/tracker/tracker_look.h"

#include <QFontInfo>
#include <QHBoxLayout>

namespace velmora::tracker_look {

QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

QLabel *label(const QString &text, int size, int weight, const QColor &colour, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    // Labels show names from the server (projects, people): never read as markup.
    l->setTextFormat(Qt::PlainText);
    _createTextStyle(size, colour, weight).apply(l);
    return l;
}

QString plainToolTip(const QString &text) {
    // A tooltip that looks like markup is rendered as markup; escaped inside a paragraph it is
    // always markup, and shows the text as it is.
    return text.isEmpty() ? text : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
}

void setColour(QLabel *l, const QColor &colour) {
    if (l->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
}

void setTickingText(QLabel *l, const QString &text) {
    if (l->text() == text)
        return;
    const bool fixed = l->minimumSize() == l->maximumSize();
    // In a monospaced font a text as long as the last one is as wide: not measured again.
    const bool sameSize = fixed && l->text().size() == text.size() && QFontInfo(l->font()).fixedPitch();
    l->setText(text);
    if (sameSize)
        return;
    // A widget of fixed size does not ask its parents to lay out again; only a new size does.
    const QSize hint = l->sizeHint();
    if (!fixed || l->size() != hint)
        l->setFixedSize(hint);
}

void setAccessibleNameIfChanged(QWidget *widget, const QString &name) {
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

CustomButton *makeButton(const QString &text, const QIcon &icon, const ButtonLook &look,
                         std::function<void()> action, QWidget *parent, const QString &accessibleName) {
    // The button's content: icon, gap, label.
    auto *content = new QWidget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    if (!icon.isNull()) {
        auto *glyph = new QLabel(content);
        glyph->setObjectName(QStringLiteral("buttonIcon"));
        glyph->setPixmap(icon.pixmap(22, 22));
        row->addWidget(glyph);
    }
    if (!text.isEmpty()) {
        auto *caption = new QLabel(text, content);
        caption->setTextFormat(Qt::PlainText);
        caption->setObjectName(QStringLiteral("buttonLabel"));
        txStyle15Boldwt().apply(caption);
        row->addWidget(caption);
    }
    row->addStretch(1);

    CustomButtonSettings settings;
    settings.content = content;
    settings.action = std::move(action);
    settings.height = look.height;
    settings.width = look.width;
    settings.fillColor = look.fill;
    settings.borderColor = look.border;
    settings.padding = QMargins(look.width ? 0 : 16, 0, look.width ? 0 : 16, 0);
    settings.accessibleName = accessibleName.isEmpty() ? text : accessibleName;
    return new CustomButton(settings, parent);
}

} // namespace velmora::tracker_look
