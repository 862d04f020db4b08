#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

namespace hv::partysession {

//! Lets a view-model that derives many properties from one refresh notify each property on its own change: it
//! remembers what every notifying property of the object's own class read last, and after a refresh emits the
//! change signal of each one that now reads differently, once. Equal values notify nothing, so bindings re-run
//! only for what changed. Main thread only.
class PropertyChanges
{
public:
    //! Remembers the values `object` shows now; nothing is emitted.
    void remember(const QObject &object);
    //! Emits the change signal of every property whose value differs from the one remembered, and remembers it.
    void notify(QObject &object);

private:
    QList<QVariant> m_values;
};

} // namespace hv::partysession
