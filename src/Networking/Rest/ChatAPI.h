#pragma once

#include "Networking/Rest/RequestBodies.h"
#include "Networking/Rest/WireRecords.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! What the chat needs of the REST interface besides the asset store (`AssetsAPI`); implemented by APIClient.
class ChatAPI
{
public:
    virtual ~ChatAPI() = default;

    virtual QCoro::Task<ChatHistoryDTO>
    partyMessages(PartyID partyID, QString bearer, std::stop_token stop = {}) const = 0;
    //! The address resolved against the API server when it passes the asset address rule; synchronous.
    virtual std::optional<QUrl> assetURL(const QString &address) const = 0;
};

} // namespace hv
