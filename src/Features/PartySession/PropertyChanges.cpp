/*
 * Compares an object's properties with an earlier snapshot and emits the signals of those that
 * differ. Values are matched by position, so remember must run on an object of the same class
 * before notify.
 */
#include "Features/PartySession/PropertyChanges.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace hv::partysession {

void PropertyChanges::remember(const QObject &object)
{
    const QMetaObject *meta = object.metaObject();
    m_values.clear();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        m_values.append(meta->property(i).read(&object));
    }
}

void PropertyChanges::notify(QObject &object)
{
    const QMetaObject *meta = object.metaObject();
    Q_ASSERT(m_values.size() == meta->propertyCount() - meta->propertyOffset());
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Such a property still takes a slot in the snapshot, which keeps the positions aligned.
        if (!property.hasNotifySignal()) {
            continue;
        }
        QVariant now = property.read(&object);
        QVariant &last = m_values[i - meta->propertyOffset()];
        if (now == last) {
            continue;
        }
        // Stored before the signal goes out, so a slot that calls notify again does not emit this
        // change twice.
        last = std::move(now);
        property.notifySignal().invoke(&object, Qt::DirectConnection);
    }
}

} // namespace hv::partysession
