#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/RingRecords.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/PartySession/PartySessionPorts.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::partysession {

//! The ring chips row besides its chips: whether it shows, and the count of the rest of those ringing.
struct SessionRingRow
{
    Q_GADGET
    QML_VALUE_TYPE(sessionRingRow)

    Q_PROPERTY(bool shows MEMBER shows)
    Q_PROPERTY(QString moreRingingText MEMBER moreRingingText)
    Q_PROPERTY(QString moreRingingLabel MEMBER moreRingingLabel)

public:
    bool shows = false;
    QString moreRingingText;
    QString moreRingingLabel;

    bool operator==(const SessionRingRow &) const = default;
};

//! The row of the hang's outgoing rings on the in-call screen: a chip for each of the first three still ringing,
//! the count of the rest, and a ring-again chip for each declined or missed ring. Declined and missed chips
//! settle (leave the row) twenty seconds after the list last changed; the row's settled chips show again once
//! the row itself has gone.
class SessionRingChips : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")
    //! Per chip: userId, ringing, position, displayName, accessibilityLabel, identifier.
    Q_PROPERTY(hv::KeyedListModel *chips READ chips CONSTANT)
    Q_PROPERTY(hv::partysession::SessionRingRow row READ row NOTIFY rowChanged)

public:
    static constexpr auto kSettle = std::chrono::seconds(20);

    //! `parties` outlives the row.
    SessionRingChips(SessionPartiesPort *parties, std::shared_ptr<Clock> clock, QObject *parent = nullptr);

    KeyedListModel *chips() { return &m_chips; }
    const SessionRingRow &row() const { return m_row; }

    //! The rings the row would show, and whether it shows at all.
    void setRings(const QList<RingEntryDTO> &rings, bool shows);

    Q_INVOKABLE void ringAgain(const QString &userID);

Q_SIGNALS:
    void rowChanged();

private:
    void rebuild(bool shows);
    QCoro::Task<void> settle(QStringList keys, std::stop_token token);

    SessionPartiesPort *m_parties;
    std::shared_ptr<Clock> m_clock;
    KeyedListModel m_chips;
    SessionRingRow m_row;
    QList<RingEntryDTO> m_rings;
    QSet<QString> m_cleared;
    std::optional<QStringList> m_settleKey; // the keys the settling last started with
    TaskHandle m_settle; // last: destroying it stops its run
};

} // namespace hv::partysession
