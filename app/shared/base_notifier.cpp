#include "shared/base_notifier.h"

namespace velmora {

QString toString(ViewState state) {
    switch (state) {
    case ViewState::Idle:
        return QStringLiteral("ViewState.Idle");
    case ViewState::Busy:
        return QStringLiteral("ViewState.Busy");
    case ViewState::DataFetched:
        return QStringLiteral("ViewState.DataFetched");
    case ViewState::NoDataAvailable:
        return QStringLiteral("ViewState.NoDataAvailable");
    case ViewState::Error:
        return QStringLiteral("ViewState.Error");
    }
    return {};
}

BaseNotifier::BaseNotifier(QObject *parent) : QObject(parent) {}

void BaseNotifier::setState(ViewState state) {
    m_state = state;
    notifyListeners();
}

void BaseNotifier::setError(const QString &message) {
    m_errorMessage = message;
    m_state = ViewState::Error;
    notifyListeners();
}

void BaseNotifier::notifyListeners() {
    if (!m_disposed)
        emit changed();
}

void BaseNotifier::dispose() {
    m_disposed = true;
    disconnect(this, &BaseNotifier::changed, nullptr, nullptr);
}

} // namespace velmora
