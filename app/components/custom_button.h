#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>

#include "shared/text_styles.h"
#include "velmora_app_export.h"

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;

namespace velmora {

class LoadingSpinner;

// What a CustomButton is made with; everything but the label or content is optional.
struct CustomButtonSettings {
    // Shown when there is no content view.
    QString label;
    // Shown instead of the label; the button takes it over.
    QWidget *content = nullptr;
    // Without an action the button is inactive.
    std::function<void()> action;
    // 44 when not given.
    std::optional<int> height;
    // The full available width when not given.
    std::optional<int> width;
    // The primary colour when not given.
    std::optional<QColor> fillColor;
    // Black when not given.
    std::optional<QColor> labelColor;
    qreal radius = 8;
    bool loading = false;
    bool disabled = false;
    // 13 px semi-bold in the label colour when not given.
    std::optional<TextStyle> labelStyle;
    // 16 px left and right when not given.
    std::optional<QMargins> padding;
    // No outline when not given.
    std::optional<QColor> borderColor;
    // What assistive technology reads; the label when empty.
    QString accessibleName;
};

// The standard filled button. It is inactive while disabled, while loading, or without an
// action: then it is drawn at 40 % opacity and ignores taps, keys and accessibility presses.
// While loading it shows a white spinner instead of its label or content.
class VELMORA_APP_EXPORT CustomButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int defaultHeight = 44;
    static constexpr qreal inactiveOpacity = 0.4;
    static constexpr int spinnerDiameter = 24;
    static constexpr qreal spinnerStrokeWidth = 2.5;
    static constexpr int defaultHorizontalPadding = 16;

    explicit CustomButton(CustomButtonSettings settings, QWidget *parent = nullptr);

    bool isActive() const { return m_action && !m_loading && !m_disabled; }

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    bool isDisabled() const { return m_disabled; }
    // The button's own disabled setting (it hides QWidget::setDisabled, which the button does
    // not use: an inactive button stays enabled so its content keeps its colours).
    void setDisabled(bool disabled);
    void setAction(std::function<void()> action);

    void setLabel(const QString &label);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(std::optional<QColor> color);
    qreal radius() const { return m_radius; }

    // The label, or null when a content view is shown instead.
    QLabel *labelWidget() const { return m_label; }
    QWidget *contentWidget() const { return m_content; }
    LoadingSpinner *spinner() const { return m_spinner; }
    QGraphicsOpacityEffect *opacityEffect() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Enter and Return press the button as Space does.
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void refresh();
    void runAction();

    std::function<void()> m_action;
    bool m_loading;
    bool m_disabled;
    QColor m_fillColor;
    std::optional<QColor> m_borderColor;
    qreal m_radius;
    // The focus ring shows only when the keyboard brought the focus here.
    bool m_keyboardFocus = false;
    QHBoxLayout *m_layout;
    QLabel *m_label = nullptr;
    QPointer<QWidget> m_content;
    LoadingSpinner *m_spinner;
    QGraphicsOpacityEffect *m_opacity;
};

} // namespace velmora
