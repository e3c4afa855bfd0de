#pragma once

#include <QObject>
#include <QString>

#include "velmora_app_export.h"

namespace velmora {

enum class ViewState { Idle, Busy, DataFetched, NoDataAvailable, Error };

// "ViewState.Busy"
VELMORA_APP_EXPORT QString toString(ViewState state);

// The base of every view model: a coarse state, an error text, and a change notification
// (the `changed` signal, delivered synchronously to every listener).
class VELMORA_APP_EXPORT BaseNotifier : public QObject {
    Q_OBJECT
public:
    explicit BaseNotifier(QObject *parent = nullptr);

    ViewState state() const { return m_state; }
    QString errorMessage() const { return m_errorMessage; }

    void setState(ViewState state);
    void setError(const QString &message);

    void notifyListeners();
    // After this the view model notifies nobody and is not used again.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void changed();

protected:
    ViewState m_state = ViewState::Idle;
    QString m_errorMessage = QStringLiteral("Unknown Error");

private:
    bool m_disposed = false;
};

} // namespace velmora
