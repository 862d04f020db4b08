#pragma once

#include "CoreModels/Identifier.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace hv {

//! The one-shot requests, made elsewhere in the app (the New Hang command, the tray panel, onboarding), to open
//! the create-hang sheet with friends already picked. Main thread only.
class CreatePartyRequests : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<QUuid> pendingID() const = 0;
    //! The picks of `id` when it is the pending request (which then empties), else none.
    virtual std::optional<QSet<UserID>> consume(const QUuid &id) = 0;

Q_SIGNALS:
    void pendingChanged();
};

} // namespace hv
