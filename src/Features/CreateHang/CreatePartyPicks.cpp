/*
 * Turns a set of picked user ids into two lists: the offered people with their on/off state, and
 * the crew row. The set m_picked is the one record of who is picked; tapping, removing and seeding
 * change it through setPicked, which signals and then rebuilds both lists from scratch. The same
 * rebuild runs when the parties, the friends or the suggested users change, so names and
 * membership follow their sources. An id that leaves the offered people stays picked and moves to
 * the outsiders.
 */
#include "Features/CreateHang/CreatePartyPicks.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "Features/CreateHang/PersonName.h"
#include "Features/Parties/PartiesStore.h"

#include <QCollator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::createhang {

CreatePartyPicks::CreatePartyPicks(PartiesStore *store,
                                   ContactsSyncEngine *contacts,
                                   std::optional<PartyID> preferredPartyID,
                                   QSet<UserID> initialPicks,
                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_contacts(contacts)
    , m_preferredPartyID(std::move(preferredPartyID))
    , m_initialPicks(std::move(initialPicks))
    , m_people(new KeyedListModel({"userId", "name", "shortName", "isOn", "identifier"}, this))
    , m_crew(new KeyedListModel({"userId", "name", "position"}, this))
{
    // Party changes matter here because the outsiders' names are read from the preferred party's
    // members.
    if (m_store) {
        connect(m_store, &PartiesStore::partiesChanged, this, &CreatePartyPicks::rebuild);
    }
    if (m_contacts) {
        connect(m_contacts->results(), &ContactsSyncResults::friendsChanged, this, &CreatePartyPicks::rebuild);
        connect(m_contacts->results(), &ContactsSyncResults::suggestedUsersChanged, this, &CreatePartyPicks::rebuild);
    }
    // Fills the lists with nobody picked yet; the initial picks wait for seedPicks.
    rebuild();
}

QList<ContactMatchDTO> CreatePartyPicks::pickedPeople() const
{
    QList<ContactMatchDTO> out;
    if (!m_contacts) {
        return out;
    }
    // Walks the engine's list and not the set, because a QSet has no dependable order. A picked id
    // missing from the list is left to pickedOutsiders, so no id is in both results.
    for (const auto &person : m_contacts->results()->people()) {
        if (m_picked.contains(person.userId)) {
            out.append(person);
        }
    }
    return out;
}

QList<CrewEntry> CreatePartyPicks::pickedOutsiders() const
{
    // Stays empty without a contacts engine, which makes every picked id an outsider.
    QSet<UserID> known;
    if (m_contacts) {
        for (const auto &person : m_contacts->results()->people()) {
            known.insert(person.userId);
        }
    }
    // Stays empty when there is no preferred party or the store does not hold it; each outsider is
    // then called "Friend".
    QList<PartyMemberDTO> members;
    if (m_store && m_preferredPartyID) {
        for (const auto &party : m_store->parties()) {
            if (party.id == *m_preferredPartyID) {
                members = party.members;
                break;
            }
        }
    }
    QList<CrewEntry> out;
    for (const auto &id : m_picked) {
        if (known.contains(id)) {
            continue;
        }
        const auto member = std::find_if(members.cbegin(), members.cend(), [&id](const PartyMemberDTO &m) {
            return m.userID == id;
        });
        out.append({id, member != members.cend() ? member->displayName : tr("Friend")});
    }
    // The loop above ran in the set's arbitrary order, so sorting is what gives the row an order:
    // "bob", "Friend" and "Ann" become "Ann", "bob", "Friend". Names that compare equal keep the
    // order the set gave them.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const CrewEntry &a, const CrewEntry &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return out;
}

QList<CrewEntry> CreatePartyPicks::crewEntries() const
{
    QList<CrewEntry> out;
    for (const auto &person : pickedPeople()) {
        out.append({person.userId, shownName(person)});
    }
    out.append(pickedOutsiders());
    return out;
}

void CreatePartyPicks::seedPicks()
{
    // The limit of nine applies to tapping alone, so an initial set of twelve is taken whole.
    // Further taps can then only remove people until eight are left.
    if (m_picked.isEmpty() && !m_initialPicks.isEmpty()) {
        setPicked(m_initialPicks);
    }
}

void CreatePartyPicks::toggle(const UserID &id)
{
    QSet<UserID> picked = m_picked;
    // Removal is tested before the limit, so a tap on a picked person still works with nine
    // picked. With eight picked one more goes in; with nine the set stays as it is.
    if (picked.contains(id)) {
        picked.remove(id);
    } else if (picked.size() >= kMaximumTappedPicks) {
        return; // refused without a word, like a full room
    } else {
        picked.insert(id);
    }
    setPicked(std::move(picked));
}

void CreatePartyPicks::toggleRow(int row)
{
    if (!m_contacts) {
        return;
    }
    const auto people = m_contacts->results()->people();
    // The row is an index into the engine's current list, the order rebuild gives the people
    // model. A row outside it does nothing.
    if (row >= 0 && row < people.size()) {
        toggle(people[row].userId);
    }
}

void CreatePartyPicks::removeFromCrew(const UserID &id)
{
    QSet<UserID> picked = m_picked;
    picked.remove(id);
    setPicked(std::move(picked));
}

void CreatePartyPicks::removeFromCrewKey(const QString &key)
{
    const QUuid raw(key);
    // Text that is not a UUID parses to a null one and is ignored.
    if (!raw.isNull()) {
        removeFromCrew(UserID(raw));
    }
}

void CreatePartyPicks::setPicked(QSet<UserID> picked)
{
    // The signal goes out before the rows are rebuilt, so a directly connected listener must read
    // the picks through pickedPeople or picked, not from the two models.
    hv::setNotifying(m_picked, std::move(picked), this, &CreatePartyPicks::pickedChanged);
    rebuild();
}

void CreatePartyPicks::rebuild()
{
    // Friends, then the people of the address book who use the app: the first-hang picker offers both, and a
    // new account has no friends yet.
    const QList<ContactMatchDTO> everyone = m_contacts ? m_contacts->results()->people() : QList<ContactMatchDTO>();
    QList<KeyedListModel::Row> people;
    people.reserve(everyone.size());
    for (int i = 0; i < everyone.size(); ++i) {
        const auto &person = everyone[i];
        const QString key = person.userId.description();
        const QString name = shownName(person);
        // The values follow the role names set in the constructor. The identifier carries the
        // row's index, so the first person is "parties.member.0" whoever that is.
        people.append(KeyedListModel::Row{key,
                                          {key,
                                           name,
                                           firstName(name),
                                           m_picked.contains(person.userId),
                                           QString(u"parties.member."_s + QString::number(i))}});
    }
    m_people->setRows(std::move(people));

    QList<KeyedListModel::Row> crew;
    const QList<CrewEntry> entries = crewEntries();
    for (int i = 0; i < entries.size(); ++i) {
        const QString key = entries[i].id.description();
        crew.append(KeyedListModel::Row{key, {key, entries[i].name, i}});
    }
    m_crew->setRows(std::move(crew));
    // Updated last, so a listener to this change finds both models already filled.
    hv::setNotifying(m_hasPeople, !everyone.isEmpty(), this, &CreatePartyPicks::hasPeopleChanged);
}

} // namespace hv::createhang

#include "moc_CreatePartyPicks.cpp"
