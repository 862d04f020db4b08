#pragma once

#include "Platform/ThermalStateSource.h"

namespace hv::test {

//! The machine's thermal state as a test sets it.
class FakeThermalSource final : public ThermalStateSource
{
public:
    explicit FakeThermalSource(SystemThermalState initial = SystemThermalState::Nominal)
        : state(initial)
    { }

    SystemThermalState currentState() const override { return state; }
    void set(SystemThermalState next)
    {
        state = next;
        Q_EMIT stateChanged();
    }

    SystemThermalState state;
};

} // namespace hv::test
