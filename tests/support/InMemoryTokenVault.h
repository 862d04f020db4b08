#pragma once

#include "Session/TokenVault.h"

#include <QStringList>

#include <functional>

namespace hv::test {

//! A session vault in memory that logs its calls, so tests can see what was stored and in which order.
class InMemoryTokenVault final : public TokenVault
{
public:
    std::optional<StoredSession> load() override
    {
        calls.append(QStringLiteral("load"));
        return stored;
    }
    QCoro::Task<Loaded> loadAsync() override
    {
        if (!asyncLoad) {
            co_return Loaded{load(), std::nullopt};
        }
        calls.append(QStringLiteral("load"));
        co_return co_await asyncLoad();
    }
    void save(const StoredSession &session) override
    {
        calls.append(QStringLiteral("save"));
        stored = session;
    }
    void clear() override
    {
        calls.append(QStringLiteral("clear"));
        stored.reset();
        if (onClear) {
            onClear();
        }
    }

    std::optional<StoredSession> stored;
    QStringList calls;
    std::function<void()> onClear;
    //! When set, what `loadAsync` waits for instead of the stored session (a keyring that asks the user first).
    std::function<QCoro::Task<Loaded>()> asyncLoad;
};

} // namespace hv::test
