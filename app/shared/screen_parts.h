#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/provider_list.h"
#include "shared/text_styles.h"
#include "velmora_app_export.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

// Small pieces the sign-in, onboarding, permission and settings screens are built from.

// "rgba(r,g,b,a)" for style sheets.
VELMORA_APP_EXPORT QString cssColor(const QColor &color);

// A wrapped text in a style; centred unless told otherwise.
VELMORA_APP_EXPORT QLabel *styledLabel(const QString &text, const TextStyle &style,
                                       Qt::Alignment alignment = Qt::AlignCenter, QWidget *parent = nullptr);

// An image asset ("assets/svgs/success.svg") drawn at a fixed size.
VELMORA_APP_EXPORT QLabel *assetImage(const QString &asset, const QSize &size, QWidget *parent = nullptr);

// A borderless text button ("Skip intro", "Cancel"): Enter, Space and a click press it.
VELMORA_APP_EXPORT QPushButton *textLink(const QString &text, const TextStyle &style,
                                         std::function<void()> action, QWidget *parent = nullptr);

// An icon followed by a text, as the content of a CustomButton.
VELMORA_APP_EXPORT QWidget *iconAndText(const QPixmap &icon, const QString &text, const TextStyle &style,
                                        QWidget *parent = nullptr);

// A centred title and, `gap` below it, a quieter text that explains it, added to a column; returns
// the title.
VELMORA_APP_EXPORT QLabel *addHeading(QVBoxLayout *column, const QString &title, const TextStyle &titleStyle,
                                      const QString &text, const TextStyle &textStyle, int gap);

// The cards of a list go in this layout, 8 px apart from the top down; its widget is their parent.
VELMORA_APP_EXPORT QVBoxLayout *cardColumn(QWidget *parent);
// Adds the cards to a screen column below its heading: they take the free height and scroll when
// they do not fit, 14 px below the heading and 12 px above what follows.
VELMORA_APP_EXPORT QScrollArea *addCardList(QVBoxLayout *column, QVBoxLayout *cards,
                                            const QString &objectName);

// A vertical list that scrolls when it does not fit, with a thin, quiet scroll bar.
VELMORA_APP_EXPORT QScrollArea *scrollingList(QWidget *content, QWidget *parent = nullptr);

// A screen column with the page colour behind it, for screens that fill the window.
VELMORA_APP_EXPORT void paintPageBackground(QWidget *screen);

} // namespace velmora
