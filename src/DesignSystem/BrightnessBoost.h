#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv::design {

//! Kept by the in-call screen beside its ring light. The display's brightness is never changed on this
//! platform, so it does nothing; it exists so that the screen's state has the same shape everywhere.
class BrightnessBoost : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
};

} // namespace hv::design
