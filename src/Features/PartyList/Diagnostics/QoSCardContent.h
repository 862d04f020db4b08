#pragma once

#include "CoreModels/CallQoSBeacon.h"
#include "Performance/ThermalGovernor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hv {
class CallQoSCenter;
}

namespace hv::partylist {

//! One row of the call-quality card: a label, a value, and whether the value is within its budget.
struct QoSRow
{
    QString label;
    QString value;
    std::optional<bool> good; //!< none: no mark
    QString identifier;

    bool operator==(const QoSRow &) const = default;
};

//! The rows of the call-quality card: the thermal rung with its capture stride, then the figures of the last call
//! that ended against their budgets (join to seat 800 ms, seat to connected 700 ms, join to first video 3 s).
struct QoSCardContent
{
    static constexpr qint64 kJoinToSeatBudgetMs = 800;
    static constexpr qint64 kSeatToConnectedBudgetMs = 700;
    static constexpr qint64 kJoinToFirstVideoBudgetMs = 3000;

    QoSRow thermal;
    QList<QoSRow> beaconRows; //!< empty before any call has ended

    bool operator==(const QoSCardContent &) const = default;
    static QoSCardContent make(const std::optional<CallQoSBeacon> &beacon, ThermalGovernor::Rung rung);
};

//! The call-quality card for QML, following the quality centre's last beacon and the thermal rung.
class QoSCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by whoever shows the diagnostics")
    Q_PROPERTY(QVariantMap thermal READ thermal NOTIFY contentChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY contentChanged)
    Q_PROPERTY(bool hasBeacon READ hasBeacon NOTIFY contentChanged)

public:
    QoSCardModel(std::shared_ptr<CallQoSCenter> qos, ThermalGovernor *thermal, QObject *parent = nullptr);

    const QoSCardContent &content() const { return m_content; }
    QVariantMap thermal() const;
    QVariantList rows() const;
    bool hasBeacon() const { return !m_content.beaconRows.isEmpty(); }

Q_SIGNALS:
    void contentChanged();

private:
    void refresh();

    std::shared_ptr<CallQoSCenter> m_qos;
    QPointer<ThermalGovernor> m_thermal;
    QoSCardContent m_content;
};

} // namespace hv::partylist
