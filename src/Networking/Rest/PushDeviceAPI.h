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

//! What the application shell's push registration needs of the REST interface; implemented by APIClient.
class PushDeviceAPI
{
public:
    virtual ~PushDeviceAPI() = default;

    virtual QCoro::Task<void>
    registerDevice(QString deviceToken, DeviceTokenKind kind, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<void> unregisterDevice(QString bearer, std::stop_token stop = {}) const = 0;
};

} // namespace hv
