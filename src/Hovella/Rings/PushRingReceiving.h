#pragma once

#include "CoreModels/RingRecords.h"

#include <QCoroTask>

namespace hv {

//! What takes in a ring the intake let through: the composition root, which shows it.
class PushRingReceiving
{
public:
    virtual ~PushRingReceiving() = default;
    virtual QCoro::Task<void> receivePushRing(RingEventDTO ring) = 0;
};

} // namespace hv
