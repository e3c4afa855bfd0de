#pragma once

#include <QDateTime>
#include <QString>

namespace velmora::server {

// Where the server reads the current time. Everything that expires (codes, tokens, web sessions)
// asks this clock, so tests can move time instead of waiting for it.
class ServerClock {
public:
    virtual ~ServerClock() = default;
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    qint64 nowSeconds() const { return now().toSecsSinceEpoch(); }
};

class SystemServerClock final : public ServerClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// "2024-05-01T07:30:00.250Z": the form of every instant the API sends.
QString isoUtc(qint64 msSinceEpoch);

} // namespace velmora::server
