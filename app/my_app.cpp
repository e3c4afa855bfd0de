#include "my_app.h"

#include "features/onboarding/splash_screen.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"

#include <QLocale>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

const QColor MyApp::pageColour = QColor(0x1A, 0x1A, 0x27);

QPalette MyApp::themePalette() {
    QPalette palette;
    const QColor text(0xF5, 0xF5, 0xF7);
    palette.setColor(QPalette::Window, pageColour);
    palette.setColor(QPalette::Base, pageColour.lighter(125));
    palette.setColor(QPalette::AlternateBase, pageColour.lighter(140));
    palette.setColor(QPalette::Button, pageColour.lighter(150));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, pageColour);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x9E));
    palette.setColor(QPalette::Highlight, QColor(0x6C, 0x5C, 0xE7));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

MyApp::MyApp(ProviderList &providers, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QLatin1String(title));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setPalette(themePalette());
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Every page the navigator shows is wrapped in a TabletFrame inside the DesktopMenuBar.
    m_navigator = new Navigator(providers, this);
    layout->addWidget(m_navigator);
    m_navigator->push(new SplashScreen(providers), Transition::none);
}

QWidget *MyApp::page() const {
    return m_navigator->currentPage();
}

void MyApp::addPostFrameCallback(std::function<void()> callback) {
    if (m_firstFrameDone) {
        QTimer::singleShot(0, this, std::move(callback));
        return;
    }
    m_postFrame.push_back(std::move(callback));
}

void MyApp::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // A zero timer runs after the paint that follows this show.
    QTimer::singleShot(0, this, [this] {
        auto callbacks = std::move(m_postFrame);
        m_postFrame.clear();
        for (auto &callback : callbacks)
            callback();
    });
}

} // namespace velmora
