#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/Identifier.h"
#include "DesignSystem/KeyedListModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv {
class PartiesStore;
class ContactsSyncEngine;
} // namespace hv

namespace hv::createhang {

//! One picked person shown in the crew row because the offered people do not include them.
struct CrewEntry
{
    UserID id;
    QString name;

    bool operator==(const CrewEntry &) const = default;
};

//! Whom the create-hang sheet starts a hang with: the friends offered, the picks (at most nine by tapping) and
//! the crew row (the picked friends, then the picked outsiders). The offered people come from the contacts
//! engine, the outsiders' names from the preferred party's members in the parties store. Main thread only.
class CreatePartyPicks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the create-hang sheet")
    Q_PROPERTY(hv::KeyedListModel *people READ people CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *crew READ crew CONSTANT)
    Q_PROPERTY(bool hasPeople READ hasPeople NOTIFY hasPeopleChanged)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY pickedChanged)

public:
    //! Tapping adds a person only while fewer than this many are picked.
    static constexpr int kMaximumTappedPicks = 9;

    //! `preferredPartyID`: the party the request came from, which names outsiders. `initialPicks`: the
    //! request's picks, taken by `seedPicks`.
    CreatePartyPicks(PartiesStore *store,
                     ContactsSyncEngine *contacts,
                     std::optional<PartyID> preferredPartyID,
                     QSet<UserID> initialPicks,
                     QObject *parent = nullptr);

    KeyedListModel *people() const { return m_people; }
    KeyedListModel *crew() const { return m_crew; }
    bool hasPeople() const { return m_hasPeople; }
    int pickedCount() const { return static_cast<int>(m_picked.size()); }
    const QSet<UserID> &picked() const { return m_picked; }

    //! The picked people among the offered ones, in the engine's order.
    QList<ContactMatchDTO> pickedPeople() const;
    //! Picked ids that are not among the offered people, named from the preferred party's members or "Friend",
    //! in name order regardless of letter case.
    QList<CrewEntry> pickedOutsiders() const;
    //! The picked people followed by the outsiders.
    QList<CrewEntry> crewEntries() const;

    //! When the sheet comes on screen: the request's picks, unless the user already picked someone.
    Q_INVOKABLE void seedPicks();
    void toggle(const UserID &id);
    //! A friend bubble's tap, by its row in `people`.
    Q_INVOKABLE void toggleRow(int row);
    void removeFromCrew(const UserID &id);
    //! A crew bubble's tap, by its key (the user id's text).
    Q_INVOKABLE void removeFromCrewKey(const QString &key);

Q_SIGNALS:
    void hasPeopleChanged();
    void pickedChanged();

private:
    void setPicked(QSet<UserID> picked);
    void rebuild();

    QPointer<PartiesStore> m_store;
    QPointer<ContactsSyncEngine> m_contacts;
    std::optional<PartyID> m_preferredPartyID;
    QSet<UserID> m_initialPicks;
    QSet<UserID> m_picked;
    bool m_hasPeople = false;
    KeyedListModel *m_people;
    KeyedListModel *m_crew;
};

} // namespace hv::createhang
