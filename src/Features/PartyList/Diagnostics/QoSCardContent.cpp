/*
 * Builds the call-quality card from the last call's beacon and the current thermal rung, and keeps
 * it up to date for QML. A change in either source runs refresh(), which makes the whole content
 * anew and hands it to the model's stored copy; the property readers turn that copy into maps when
 * QML asks.
 */
#include "Features/PartyList/Diagnostics/QoSCardContent.h"

#include "CoreModels/Notifying.h"
#include "Performance/CallQoSCenter.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace hv::partylist {

namespace {

// Gives the free functions and QoSCardContent, which is no QObject, a translation lookup with the
// fixed context "QoSCard".
QString tr(const char *text)
{
    return QCoreApplication::translate("QoSCard", text);
}

QoSRow interval(const QString &label, std::optional<qint64> ms, qint64 budget)
{
    // A step that was not measured shows a dash and counts as good, so a missing figure is not
    // marked as over budget.
    if (!ms) {
        return {label, u"—"_s, true, {}};
    }
    // The budget itself still passes: against 800 ms, 800 is good and 801 is not.
    return {label, tr("%1 ms (budget %2)").arg(*ms).arg(budget), *ms <= budget, {}};
}

QVariantMap toMap(const QoSRow &row)
{
    // With no verdict, "ok" is an invalid QVariant rather than false, so QML can tell "no mark"
    // from "over budget".
    return {{u"label"_s, row.label},
            {u"value"_s, row.value},
            {u"ok"_s, row.good ? QVariant(*row.good) : QVariant()},
            {u"identifier"_s, row.identifier}};
}

} // namespace

QoSCardContent QoSCardContent::make(const std::optional<CallQoSBeacon> &beacon, ThermalGovernor::Rung rung)
{
    QoSCardContent content;
    content.thermal = {tr("Thermal"),
                       tr("%1 (stride %2)").arg(ThermalGovernor::label(rung)).arg(ThermalGovernor::captureStride(rung)),
                       ThermalGovernor::isCool(rung),
                       {}};
    // Leaving beaconRows empty is what makes hasBeacon() false; the thermal row is already filled.
    if (!beacon) {
        return content;
    }
    content.beaconRows = {
        interval(tr("Join → seat"), beacon->joinToSeatMs, kJoinToSeatBudgetMs),
        interval(tr("Seat → connected"), beacon->seatToConnectedMs, kSeatToConnectedBudgetMs),
        interval(tr("Join → first video"), beacon->joinToFirstVideoMs, kJoinToFirstVideoBudgetMs),
        {tr("Reconnects"), QString::number(beacon->reconnects), beacon->reconnects == 0, {}},
        {tr("Ended"), beacon->endReason, true, u"qos.lastBeacon"_s},
    };
    return content;
}

QoSCardModel::QoSCardModel(std::shared_ptr<CallQoSCenter> qos, ThermalGovernor *thermal, QObject *parent)
    : QObject(parent)
    , m_qos(std::move(qos))
    , m_thermal(thermal)
{
    if (m_qos) {
        connect(m_qos.get(), &CallQoSCenter::lastBeaconChanged, this, &QoSCardModel::refresh);
    }
    if (m_thermal) {
        connect(m_thermal, &ThermalGovernor::rungChanged, this, &QoSCardModel::refresh);
    }
    // Fills the content at once, since neither signal need fire before the card is first read.
    refresh();
}

QVariantMap QoSCardModel::thermal() const
{
    return toMap(m_content.thermal);
}

QVariantList QoSCardModel::rows() const
{
    QVariantList out;
    for (const auto &row : m_content.beaconRows) {
        out.append(toMap(row));
    }
    return out;
}

void QoSCardModel::refresh()
{
    // Either source may be null, and the governor may also go away later, which clears the
    // QPointer; the card then shows no beacon rows or the Nominal rung.
    auto content = QoSCardContent::make(m_qos ? m_qos->lastBeacon() : std::nullopt,
                                        m_thermal ? m_thermal->rung() : ThermalGovernor::Rung::Nominal);
    hv::setNotifying(m_content, std::move(content), this, &QoSCardModel::contentChanged);
}

} // namespace hv::partylist

#include "moc_QoSCardContent.cpp"
