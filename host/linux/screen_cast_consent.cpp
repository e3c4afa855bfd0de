#include "linux/screen_cast_consent.h"

#include "shared/async.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmora {

namespace {

QCoro::Task<> askAndAnswer(std::shared_ptr<ScreenCastPortal> portal,
                           std::function<void(const QString &)> done) {
    const QString state = co_await portal->requestConsent();
    // Answers after the caller has returned, even when nothing had to be asked.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, state] { done(state); }, Qt::QueuedConnection);
}

} // namespace

void ScreenCastConsent::request(std::function<void(const QString &answer)> done) {
    spawn(askAndAnswer(m_portal, std::move(done)));
}

} // namespace velmora
