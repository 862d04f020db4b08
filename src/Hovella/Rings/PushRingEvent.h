#pragma once

#include "CoreModels/RingRecords.h"

#include <variant>

namespace hv {

//! One element of the push ring stream: a ring to show, or a ring attempt that ended.
struct PushRingEvent
{
    std::variant<RingEventDTO, RingCancelDTO> value;

    static PushRingEvent ring(RingEventDTO ring) { return {std::move(ring)}; }
    static PushRingEvent cancel(RingCancelDTO cancel) { return {std::move(cancel)}; }

    const RingEventDTO *asRing() const { return std::get_if<RingEventDTO>(&value); }
    const RingCancelDTO *asCancel() const { return std::get_if<RingCancelDTO>(&value); }

    bool operator==(const PushRingEvent &) const = default;
};

} // namespace hv
