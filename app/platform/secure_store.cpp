#include "platform/secure_store.h"

#include "shared/logging.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace velmora {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(const QString &key) {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        co_return std::nullopt;
    co_return it.value();
}

QCoro::Task<> MemorySecureStore::write(const QString &key, const QString &value) {
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(const QString &key) {
    m_entries.remove(key);
    co_return;
}

QCoro::Task<bool> MemorySecureStore::contains(const QString &key) {
    co_return m_entries.contains(key);
}

namespace {
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs one keychain job to its end. The job deletes itself after it finished.
template <typename Job, typename Prepare>
QCoro::Task<JobOutcome> runJob(const QString &service, const QString &key, Prepare prepare) {
    auto *job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    prepare(*job);
    QPointer<Job> guard(job);
    job->start();
    co_await qCoro(static_cast<QKeychain::Job *>(job), &QKeychain::Job::finished);
    JobOutcome outcome;
    if (guard) {
        outcome.error = guard->error();
        outcome.errorString = guard->errorString();
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            outcome.text = guard->textData();
    }
    co_return outcome;
}

bool isServiceFailure(QKeychain::Error error) {
    return error != QKeychain::NoError && error != QKeychain::EntryNotFound;
}

// Whether the desktop has no Secret Service at all: no session bus, or nobody owns or can be
// started for the service's name. QtKeychain reports that case with more than one error code.
bool secretServiceMissing(QKeychain::Error error) {
    if (error == QKeychain::NoBackendAvailable)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value())
        return false;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return !activatable.isValid() || !activatable.value().contains(name);
}

// Only a desktop without any Secret Service moves the session to memory. Any other failure (the
// keyring locked, access refused, a D-Bus hiccup) fails this one call: the next one asks again,
// and the tokens already stored stay where they are, so a sign-out still reaches them.
[[noreturn]] void failCall(const char *what, const QString &key, const JobOutcome &outcome) {
    qCWarning(lcSecureStore).noquote() << QStringLiteral("keyring %1 of \"%2\" failed: %3")
                                              .arg(QLatin1String(what), key, outcome.errorString);
    throw std::runtime_error(std::string("the keyring could not ") + what + " \"" + key.toStdString() +
                             "\": " + outcome.errorString.toStdString());
}
} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

void KeychainSecureStore::fallBackToMemory(const QString &reason) {
    if (m_fallback)
        return;
    m_fallback = std::make_unique<MemorySecureStore>();
    qCWarning(lcSecureStore).noquote()
        << "no Secret Service available (" + reason +
               "); the session is kept in memory for this run only and must be signed in again next time";
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(const QString &key) {
    if (!m_fallback) {
        const JobOutcome outcome =
            co_await runJob<QKeychain::ReadPasswordJob>(m_service, key, [](QKeychain::ReadPasswordJob &) {});
        if (outcome.error == QKeychain::NoError)
            co_return outcome.text;
        if (outcome.error == QKeychain::EntryNotFound)
            co_return std::nullopt;
        if (!secretServiceMissing(outcome.error))
            failCall("read", key, outcome);
        fallBackToMemory(outcome.errorString);
    }
    co_return co_await m_fallback->read(key);
}

QCoro::Task<> KeychainSecureStore::write(const QString &key, const QString &value) {
    if (!m_fallback) {
        const JobOutcome outcome = co_await runJob<QKeychain::WritePasswordJob>(
            m_service, key, [&value](QKeychain::WritePasswordJob &job) { job.setTextData(value); });
        if (!isServiceFailure(outcome.error))
            co_return;
        if (!secretServiceMissing(outcome.error))
            failCall("write", key, outcome);
        fallBackToMemory(outcome.errorString);
    }
    co_await m_fallback->write(key, value);
}

QCoro::Task<> KeychainSecureStore::remove(const QString &key) {
    if (!m_fallback) {
        const JobOutcome outcome = co_await runJob<QKeychain::DeletePasswordJob>(
            m_service, key, [](QKeychain::DeletePasswordJob &) {});
        if (!isServiceFailure(outcome.error))
            co_return;
        if (outcome.error == QKeychain::CouldNotDeleteEntry) {
            // The service answers but the entry stays: saying it was removed would keep a
            // signed-out session alive on disk.
            throw std::runtime_error("could not delete the secret \"" + key.toStdString() +
                                     "\": " + outcome.errorString.toStdString());
        }
        if (!secretServiceMissing(outcome.error))
            failCall("remove", key, outcome);
        fallBackToMemory(outcome.errorString);
    }
    co_await m_fallback->remove(key);
}

QCoro::Task<bool> KeychainSecureStore::contains(const QString &key) {
    const auto value = co_await read(key);
    co_return value.has_value();
}

} // namespace velmora
