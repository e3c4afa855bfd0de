#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "velmora_app_export.h"

namespace velmora {

class VELMORA_APP_EXPORT LocatorError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A registry of process-wide services keyed by type. Each is made on its first lookup and
// kept until the process ends.
class VELMORA_APP_EXPORT ServiceLocator {
public:
    template <typename T> void registerLazySingleton(std::function<std::unique_ptr<T>()> factory) {
        const std::type_index key(typeid(T));
        if (m_entries.contains(key))
            throw LocatorError(std::string("type already registered: ") + typeid(T).name());
        m_entries.emplace(key, Entry{[factory = std::move(factory)]() -> std::shared_ptr<void> {
                                         return std::shared_ptr<T>(factory());
                                     },
                                     nullptr});
    }

    template <typename T> T &get() {
        const auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            throw LocatorError(std::string("type not registered: ") + typeid(T).name());
        if (!it->second.instance)
            it->second.instance = it->second.factory();
        return *static_cast<T *>(it->second.instance.get());
    }

    template <typename T> bool isRegistered() const { return m_entries.contains(std::type_index(typeid(T))); }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<void> instance;
    };
    std::unordered_map<std::type_index, Entry> m_entries;
};

// The process-wide registry. The start-up composition fills it and hands its instances on;
// nothing else looks things up in it.
VELMORA_APP_EXPORT ServiceLocator &locator();

} // namespace velmora
