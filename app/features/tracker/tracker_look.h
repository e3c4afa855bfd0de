#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

#include <functional>
#include <optional>

#include "components/custom_button.h"
#include "shared/app_colors.h"
#include "shared/text_styles.h"
#include "velmora_app_export.h"

// Small helpers the tracker screen's parts share on top of the application's look.
namespace velmora::tracker_look {

// "rgba(…)" for the style sheets of boxes and rules.
QString css(const QColor &colour);

// A label in the named text style's family at `size` pixels, with the weight and colour given.
QLabel *label(const QString &text, int size, int weight, const QColor &colour, QWidget *parent = nullptr);
void setColour(QLabel *label, const QColor &colour);
// For a label whose text changes while a session runs (the clock, "2 min ago"): it keeps the
// size of its text, so that a new text as wide as the last repaints the label alone instead of
// laying out the whole window again. Place it in its layout with an alignment.
VELMORA_APP_EXPORT void setTickingText(QLabel *label, const QString &text);
// Screen readers announce every new name: parts refreshed every second set theirs through this.
void setAccessibleNameIfChanged(QWidget *widget, const QString &name);
// A tooltip that shows `text` as it is, whatever characters it holds (text from the server).
QString plainToolTip(const QString &text);

struct ButtonLook {
    QColor fill = primaryColor;
    std::optional<QColor> border;
    int height = 48;
    std::optional<int> width; // the full width when not given
};

// A standard button whose content is an optional 22-pixel icon, a gap and the label in the
// 15-pixel bold white style, centred.
CustomButton *makeButton(const QString &label, const QIcon &icon, const ButtonLook &look,
                         std::function<void()> action, QWidget *parent, const QString &accessibleName = {});

} // namespace velmora::tracker_look
