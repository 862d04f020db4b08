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
};

} // namespace hv::test
