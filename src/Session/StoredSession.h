#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace hv {

//! The signed-in session as it survives restarts: the bearer token and the user's record as JSON bytes,
//! which the vaults keep without looking inside.
struct StoredSession
{
    QString token;
    QByteArray userJSON;

    bool operator==(const StoredSession &) const = default;

    //! {"token": "...", "userJSON": "<standard Base64 with padding>"}.
    QByteArray toJSON() const;
    //! None unless both keys hold strings and "userJSON" is valid Base64; other keys are ignored.
    static std::optional<StoredSession> fromJSON(const QByteArray &bytes);
};

} // namespace hv
