#include "custom_button.h"

#include "components/loading_spinner.h"
#include "shared/app_colors.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace velmora {
namespace {

// The button stays an enabled widget while inactive (so its content is not greyed), so it tells
// assistive technology itself that it is unavailable, and refuses presses from there too.
class CustomButtonAccessible : public QAccessibleWidget {
public:
    explicit CustomButtonAccessible(CustomButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    CustomButton *button() const { return static_cast<CustomButton *>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (!button()->isActive()) {
            state.disabled = true;
            state.focusable = false;
        }
        state.busy = button()->isLoading();
        return state;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = button()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return button()->isActive() ? QStringList{pressAction()} : QStringList{};
    }

    void doAction(const QString &actionName) override {
        if (actionName == pressAction() && button()->isActive())
            button()->click();
    }
};

QAccessibleInterface *customButtonAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String(CustomButton::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new CustomButtonAccessible(static_cast<CustomButton *>(object));
    return nullptr;
}

void installAccessibleFactory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(customButtonAccessibleFactory); });
}

} // namespace

CustomButton::CustomButton(CustomButtonSettings settings, QWidget *parent)
    : QAbstractButton(parent), m_action(std::move(settings.action)), m_loading(settings.loading),
      m_disabled(settings.disabled), m_fillColor(settings.fillColor.value_or(primaryColor)),
      m_borderColor(settings.borderColor), m_radius(settings.radius), m_layout(new QHBoxLayout(this)),
      m_content(settings.content),
      m_spinner(new LoadingSpinner(spinnerDiameter, spinnerStrokeWidth, Qt::white, this)),
      m_opacity(new QGraphicsOpacityEffect(this)) {
    installAccessibleFactory();
    setObjectName(QStringLiteral("CustomButton"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);

    m_layout->setContentsMargins(
        settings.padding.value_or(QMargins(defaultHorizontalPadding, 0, defaultHorizontalPadding, 0)));
    m_layout->setSpacing(0);
    m_layout->setAlignment(Qt::AlignCenter);
    if (!m_content) {
        const QColor labelColor = settings.labelColor.value_or(QColor(Qt::black));
        TextStyle style = settings.labelStyle.value_or(_createTextStyle(13, labelColor, 600));
        if (!style.color())
            style = style.withColor(labelColor);
        m_label = new QLabel(settings.label, this);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setAlignment(Qt::AlignCenter);
        style.apply(m_label);
        m_content = m_label;
    }
    m_content->setParent(this);
    // The content only shows; every press belongs to the button.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(m_content, 0, Qt::AlignCenter);
    m_layout->addWidget(m_spinner, 0, Qt::AlignCenter);

    setText(settings.label);
    setAccessibleName(settings.accessibleName.isEmpty() ? settings.label : settings.accessibleName);

    setFixedHeight(settings.height.value_or(defaultHeight));
    if (settings.width)
        setFixedWidth(*settings.width);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_opacity->setOpacity(inactiveOpacity);
    setGraphicsEffect(m_opacity);

    connect(this, &QAbstractButton::clicked, this, &CustomButton::runAction);
    refresh();
}

void CustomButton::setLoading(bool loading) {
    if (loading == m_loading)
        return;
    m_loading = loading;
    refresh();
}

void CustomButton::setDisabled(bool disabled) {
    if (disabled == m_disabled)
        return;
    m_disabled = disabled;
    refresh();
}

void CustomButton::setAction(std::function<void()> action) {
    m_action = std::move(action);
    refresh();
}

void CustomButton::setLabel(const QString &label) {
    const bool namedByLabel = accessibleName() == text();
    setText(label);
    if (namedByLabel)
        setAccessibleName(label);
    if (m_label)
        m_label->setText(label);
}

void CustomButton::setFillColor(const QColor &color) {
    m_fillColor = color;
    update();
}

void CustomButton::setBorderColor(std::optional<QColor> color) {
    m_borderColor = color;
    update();
}

QSize CustomButton::sizeHint() const {
    QSize hint = m_layout->sizeHint();
    hint.setHeight(maximumHeight() < QWIDGETSIZE_MAX ? maximumHeight() : defaultHeight);
    return hint;
}

QSize CustomButton::minimumSizeHint() const {
    return sizeHint();
}

void CustomButton::refresh() {
    const bool active = isActive();
    m_opacity->setEnabled(!active);
    if (m_content)
        m_content->setVisible(!m_loading);
    m_spinner->setVisible(m_loading);
    if (!active && hasFocus())
        clearFocus();
    setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
    setDown(false);
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAccessibleStateChangeEvent event(this, [] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.busy = true;
        return changed;
    }());
    QAccessible::updateAccessibility(&event);
    update();
}

void CustomButton::focusInEvent(QFocusEvent *event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void CustomButton::focusOutEvent(QFocusEvent *event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void CustomButton::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (isActive())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool CustomButton::hitButton(const QPoint &pos) const {
    return isActive() && rect().contains(pos);
}

void CustomButton::runAction() {
    if (!isActive())
        return;
    // A copy, so an action that replaces the action (or deletes the button later) is safe.
    auto action = m_action;
    action();
}

void CustomButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF shape = rect();
    if (m_borderColor) {
        // A 1 px outline drawn on the pixel grid.
        shape.adjust(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(*m_borderColor, 1));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(m_fillColor);
    painter.drawRoundedRect(shape, m_radius, m_radius);
    if (m_keyboardFocus && hasFocus() && isActive()) {
        QPen focus(QColor(255, 255, 255, 140), 1.5, Qt::DotLine);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), m_radius - 2, m_radius - 2);
    }
}

} // namespace velmora
