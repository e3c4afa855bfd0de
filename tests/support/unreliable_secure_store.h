#pragma once

#include "platform/secure_store.h"

#include <stdexcept>

// Entries in memory, and a keyring that can fail as a locked or unreachable one does: while
// `failing` is set, every call throws, as the desktop keyring's client does for such a failure.
class UnreliableSecureStore final : public velmora::SecureStore {
public:
    bool failing = false;

    QCoro::Task<std::optional<QString>> read(const QString &key) override {
        check();
        co_return co_await m_entries.read(key);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override {
        check();
        co_await m_entries.write(key, value);
    }
    QCoro::Task<> remove(const QString &key) override {
        check();
        co_await m_entries.remove(key);
    }
    QCoro::Task<bool> contains(const QString &key) override {
        check();
        co_return co_await m_entries.contains(key);
    }

private:
    void check() const {
        if (failing)
            throw std::runtime_error("org.freedesktop.Secret.Error.IsLocked: the collection is locked");
    }

    velmora::MemorySecureStore m_entries;
};
