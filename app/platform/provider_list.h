#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "velmora_app_export.h"

namespace velmora {

class VELMORA_APP_EXPORT ProviderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The view models every screen can read by type. A lazy entry makes its view model on the first
// read and owns it; a value entry hands out an instance owned elsewhere.
class VELMORA_APP_EXPORT ProviderList {
public:
    template <typename T> void lazy(std::function<std::unique_ptr<T>()> factory) {
        add<T>(Entry{[factory = std::move(factory)]() -> std::shared_ptr<void> {
                         return std::shared_ptr<T>(factory());
                     },
                     nullptr});
    }

    template <typename T> void value(T &instance) {
        add<T>(Entry{nullptr, std::shared_ptr<void>(&instance, [](void *) {})});
    }

    template <typename T> T &read() {
        const auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            throw ProviderError(std::string("no provider for ") + typeid(T).name());
        if (!it->second.instance)
            it->second.instance = it->second.factory();
        return *static_cast<T *>(it->second.instance.get());
    }

    template <typename T> bool has() const { return m_entries.contains(std::type_index(typeid(T))); }

private:
    struct Entry {
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<void> instance;
    };
    template <typename T> void add(Entry entry) {
        if (!m_entries.emplace(std::type_index(typeid(T)), std::move(entry)).second)
            throw ProviderError(std::string("provider added twice for ") + typeid(T).name());
    }
    std::unordered_map<std::type_index, Entry> m_entries;
};

} // namespace velmora
