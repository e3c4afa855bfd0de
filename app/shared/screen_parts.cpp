#include "shared/screen_parts.h"

#include "shared/asset_path.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {

QString cssColor(const QColor &color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

QLabel *styledLabel(const QString &text, const TextStyle &style, Qt::Alignment alignment, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    style.apply(label);
    return label;
}

QLabel *assetImage(const QString &asset, const QSize &size, QWidget *parent) {
    auto *label = new QLabel(parent);
    const qreal ratio = qMax<qreal>(2.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    label->setPixmap(assetPixmap(asset, size, std::nullopt, ratio));
    label->setFixedSize(size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *textLink(const QString &text, const TextStyle &style, std::function<void()> action,
                      QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setAutoDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFont(style.font());
    const QColor color = style.color().value_or(QColor(Qt::white));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "padding: 6px 12px; } "
                                         "QPushButton:hover { color: %2; } "
                                         "QPushButton:focus { border: 1px dotted %3; border-radius: 6px; }")
                              .arg(cssColor(color), cssColor(QColor(255, 255, 255, 220)),
                                   cssColor(QColor(255, 255, 255, 140))));
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

QWidget *iconAndText(const QPixmap &icon, const QString &text, const TextStyle &style, QWidget *parent) {
    auto *content = new QWidget(parent);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *image = new QLabel(content);
    image->setPixmap(icon);
    image->setObjectName(QStringLiteral("icon"));
    auto *label = new QLabel(text, content);
    label->setObjectName(QStringLiteral("label"));
    label->setTextFormat(Qt::PlainText);
    style.apply(label);
    row->addStretch(1);
    row->addWidget(image);
    row->addWidget(label);
    row->addStretch(1);
    return content;
}

QLabel *addHeading(QVBoxLayout *column, const QString &title, const TextStyle &titleStyle,
                   const QString &text, const TextStyle &textStyle, int gap) {
    QWidget *parent = column->parentWidget();
    QLabel *heading = styledLabel(title, titleStyle, Qt::AlignCenter, parent);
    column->addWidget(heading);
    column->addSpacing(gap);
    column->addWidget(styledLabel(text, textStyle, Qt::AlignCenter, parent));
    return heading;
}

QVBoxLayout *cardColumn(QWidget *parent) {
    auto *cards = new QVBoxLayout(new QWidget(parent));
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    return cards;
}

QScrollArea *addCardList(QVBoxLayout *column, QVBoxLayout *cards, const QString &objectName) {
    cards->addStretch(1);
    QScrollArea *scroll = scrollingList(cards->parentWidget(), column->parentWidget());
    scroll->setObjectName(objectName);
    column->addSpacing(14);
    column->addWidget(scroll, 1);
    column->addSpacing(12);
    return scroll;
}

QScrollArea *scrollingList(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(
        QStringLiteral(
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; } "
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 0 0 0 2px; } "
            "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; } "
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(cssColor(QColor(255, 255, 255, 40))));
    content->setParent(scroll);
    scroll->setWidget(content);
    return scroll;
}

void paintPageBackground(QWidget *screen) {
    screen->setAutoFillBackground(true);
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, QColor(0x1A, 0x1A, 0x27));
    screen->setPalette(palette);
}

} // namespace velmora
