/*
 * Presents the contacts engine's people as a flat list model and keeps the user's picks beside it.
 * Engine and result signals all lead to `rebuild`, which copies the people while the engine is
 * synced and empties the list otherwise. Picks are held by user id in `m_selected`, apart from the
 * rows, so reloading the list does not disturb them. `load` and `retry` only start a sync; its
 * outcome comes back through those signals.
 */
#include "Features/Onboarding/FirstFriendsPicker.h"

#include "Async/Detach.h"
#include "ContactsKit/ContactsSyncEngine.h"

#include <QCollator>

namespace hv::onboarding {

namespace {

// Holds its own share of the engine, so a detached sync can finish after the picker is gone.
QCoro::Task<void> syncPeople(std::shared_ptr<ContactsSyncEngine> contacts)
{
    auto syncing = contacts->sync();
    co_await std::move(syncing);
}

} // namespace

FirstFriendsPicker::FirstFriendsPicker(std::shared_ptr<ContactsSyncEngine> contacts, QObject *parent)
    : QAbstractListModel(parent)
    , m_contacts(std::move(contacts))
{
    // Without an engine the picker stays in `Loading`, and `load` and `retry` do nothing.
    if (m_contacts) {
        connect(m_contacts.get(), &ContactsSyncEngine::stateChanged, this, &FirstFriendsPicker::rebuild);
        connect(m_contacts->results(), &ContactsSyncResults::friendsChanged, this, &FirstFriendsPicker::rebuild);
        connect(m_contacts->results(), &ContactsSyncResults::suggestedUsersChanged, this, &FirstFriendsPicker::rebuild);
    }
    rebuild();
}

FirstFriendsPicker::~FirstFriendsPicker() = default;

FirstFriendsPicker::Content FirstFriendsPicker::content() const
{
    if (!m_contacts)
        return Content::Loading;
    switch (m_contacts->stateKind()) {
    case ContactsSyncEngine::StateKind::Synced:
        return Content::People;
    case ContactsSyncEngine::StateKind::Failed:
        return Content::Failed;
    default:
        return Content::Loading;
    }
}

QString FirstFriendsPicker::failureText() const { return m_contacts ? m_contacts->failureText() : QString(); }

// A failed sync does not hold the user back; only loading does.
bool FirstFriendsPicker::canContinue() const { return content() != Content::Loading; }

QString FirstFriendsPicker::continueTitle() const
{
    const auto n = m_selected.size();
    if (n == 0)
        return QStringLiteral("Continue");
    if (n == 1)
        return QStringLiteral("Review hang with 1 person");
    return QStringLiteral("Review hang with %1 people").arg(n);
}

// With contact name "anna lee" and display name "Anna Lee" the result is empty; with "Mum" and
// "Anna Lee" it is "Anna Lee".
QString FirstFriendsPicker::secondLine(const ContactMatchDTO &person)
{
    if (person.contactName.isEmpty())
        return {};
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(person.contactName, person.displayName) == 0 ? QString() : person.displayName;
}

void FirstFriendsPicker::rebuild()
{
    // While a sync runs the lists give way to the loading view; the picks stay.
    QList<ContactMatchDTO> people;
    qsizetype friendCount = 0;
    if (content() == Content::People) {
        people = m_contacts->results()->people();
        friendCount = m_contacts->results()->friends().size();
    }
    // The friend count is compared too, because the same people can be divided differently: if it
    // goes from 2 to 3, row 2 changes section though the list is equal. Skipping needless resets
    // spares the views from rebuilding their rows.
    if (people != m_people || friendCount != m_friendCount) {
        beginResetModel();
        m_people = std::move(people);
        m_friendCount = friendCount;
        endResetModel();
    }
    // Sent even when the rows are unchanged, since the engine's state or failure text may have
    // moved.
    Q_EMIT contentChanged();
}

int FirstFriendsPicker::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent yields zero.
    return parent.isValid() ? 0 : int(m_people.size());
}

QVariant FirstFriendsPicker::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_people.size())
        return {};
    const ContactMatchDTO &person = m_people.at(index.row());
    switch (role) {
    case UserIdRole:
        return person.userId.description();
    case PrimaryNameRole:
    case Qt::DisplayRole:
        return person.preferredName();
    case SecondaryNameRole:
        return secondLine(person);
    case SelectedRole:
        return m_selected.contains(person.userId);
    case SectionRole:
        // Relies on the engine listing friends first. With `m_friendCount` at 2, rows 0 and 1 are
        // friends and row 2 begins the second section.
        return index.row() < m_friendCount ? QStringLiteral("Friends") : QStringLiteral("People you may know");
    default:
        return {};
    }
}

QHash<int, QByteArray> FirstFriendsPicker::roleNames() const
{
    return {{UserIdRole, "userId"},
            {PrimaryNameRole, "primaryName"},
            {SecondaryNameRole, "secondaryName"},
            {SelectedRole, "picked"},
            {SectionRole, "section"}};
}

void FirstFriendsPicker::load()
{
    if (!m_contacts)
        return;
    m_contacts->startObserving();
    detach(syncPeople(m_contacts));
}

void FirstFriendsPicker::retry()
{
    // Syncs again without `startObserving`, which belongs to `load`.
    if (m_contacts)
        detach(syncPeople(m_contacts));
}

// At nine picks a tap on an unpicked row returns without any signal, while a picked one can still
// be removed. A picked person who drops out of the list still counts towards the nine.
void FirstFriendsPicker::toggle(int row)
{
    if (row < 0 || row >= m_people.size())
        return;
    const UserID id = m_people.at(row).userId;
    bool added = false;
    if (m_selected.contains(id)) {
        m_selected.remove(id);
    } else if (m_selected.size() < kMaximumPicks) {
        m_selected.insert(id);
        added = true;
    } else {
        return;
    }
    // The same person may be listed twice (a friend also suggested): every row of theirs changes.
    for (int i = 0; i < m_people.size(); ++i) {
        if (m_people.at(i).userId == id)
            Q_EMIT dataChanged(index(i), index(i), {SelectedRole});
    }
    Q_EMIT selectionChanged();
    Q_EMIT selectionFeedback(added);
}

// The order is unspecified, as the picks live in a hash set.
QStringList FirstFriendsPicker::selectedIds() const
{
    QStringList ids;
    for (const UserID &id : m_selected)
        ids.append(id.description());
    return ids;
}

} // namespace hv::onboarding

#include "moc_FirstFriendsPicker.cpp"
