#pragma once

#include <QObject>

namespace hv {

//! The machine's thermal pressure as the platform reports it: the four named states, and possibly values
//! beyond them that a newer source may add.
enum class SystemThermalState : int { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

//! Reports the current thermal state and tells when it may have changed. Lives on the thread that made it.
class ThermalStateSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual SystemThermalState currentState() const = 0;

Q_SIGNALS:
    //! The state may have changed; read `currentState` for the value.
    void stateChanged();
};

} // namespace hv
