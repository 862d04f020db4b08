#include "Features/CreateHang/CreatePartySheetModel.h"

#include "Async/Detach.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "DesignSystem/PlatformActions.h"
#include "Features/CreateHang/PersonName.h"
#include "Features/Parties/PartiesStore.h"

#include <QCollator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::createhang {

namespace {

QString keyOf(const UserID &id)
{
    return id.description();
}

} // namespace

CreatePartySheetModel::CreatePartySheetModel(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_store(inputs.store)
    , m_contacts(inputs.contacts)
    , m_preferredPartyID(std::move(inputs.preferredPartyID))
    , m_initialPicks(std::move(inputs.initialPicks))
    , m_onStart(std::move(inputs.onStart))
    , m_copyToPasteboard(std::move(inputs.copyToPasteboard))
    , m_people(new KeyedListModel({"userId", "name", "shortName", "isOn", "identifier"}, this))
    , m_crew(new KeyedListModel({"userId", "name", "position"}, this))
    , m_startPreview(new KeyedListModel({"userId", "name", "position"}, this))
{
    if (!m_copyToPasteboard) {
        m_copyToPasteboard = [](const QString &text) {
            design::PlatformActions::copyToPasteboard(text);
        };
    }
    if (m_store) {
        connect(m_store, &PartiesStore::partiesChanged, this, &CreatePartySheetModel::rebuild);
        connect(m_store, &PartiesStore::actionErrorChanged, this, &CreatePartySheetModel::actionErrorChanged);
    }
    if (m_contacts) {
        connect(m_contacts->results(), &ContactsSyncResults::friendsChanged, this, &CreatePartySheetModel::rebuild);
    }
    rebuild();
}

CreatePartySheetModel::~CreatePartySheetModel() = default;

QString CreatePartySheetModel::copyLinkTitle() const
{
    return m_view.hasPeople ? tr("Copy link") : tr("Start & copy invite link");
}

QString CreatePartySheetModel::actionError() const
{
    return m_store ? m_store->actionErrorText() : QString();
}

QList<ContactMatchDTO> CreatePartySheetModel::pickedPeople() const
{
    QList<ContactMatchDTO> out;
    if (!m_contacts) {
        return out;
    }
    for (const auto &person : m_contacts->results()->friends()) {
        if (m_picked.contains(person.userId)) {
            out.append(person);
        }
    }
    return out;
}

QList<CrewEntry> CreatePartySheetModel::pickedOutsiders() const
{
    QSet<UserID> known;
    if (m_contacts) {
        for (const auto &person : m_contacts->results()->friends()) {
            known.insert(person.userId);
        }
    }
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
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const CrewEntry &a, const CrewEntry &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return out;
}

QList<CrewEntry> CreatePartySheetModel::crewEntries() const
{
    QList<CrewEntry> out;
    for (const auto &person : pickedPeople()) {
        out.append({person.userId, shownName(person)});
    }
    out.append(pickedOutsiders());
    return out;
}

void CreatePartySheetModel::seedPicks()
{
    if (m_picked.isEmpty() && !m_initialPicks.isEmpty()) {
        setPicked(m_initialPicks);
    }
}

void CreatePartySheetModel::toggle(const UserID &id)
{
    QSet<UserID> picked = m_picked;
    if (picked.contains(id)) {
        picked.remove(id);
    } else if (picked.size() >= kMaximumTappedPicks) {
        return; // refused without a word, like a full room
    } else {
        picked.insert(id);
    }
    setPicked(std::move(picked));
}

void CreatePartySheetModel::toggleRow(int row)
{
    if (!m_contacts) {
        return;
    }
    const auto people = m_contacts->results()->friends();
    if (row >= 0 && row < people.size()) {
        toggle(people[row].userId);
    }
}

void CreatePartySheetModel::removeFromCrew(const UserID &id)
{
    QSet<UserID> picked = m_picked;
    picked.remove(id);
    setPicked(std::move(picked));
}

void CreatePartySheetModel::removeFromCrewKey(const QString &key)
{
    const QUuid raw(key);
    if (!raw.isNull()) {
        removeFromCrew(UserID(raw));
    }
}

void CreatePartySheetModel::cancel()
{
    Q_EMIT dismissRequested();
}

void CreatePartySheetModel::start()
{
    setCreating(true);
    const QList<UserID> members = m_picked.values();
    // Read before the sheet asks to close: its presenter may drop it at once.
    const QPointer<PartiesStore> store = m_store;
    const std::optional<PartyID> preferred = m_preferredPartyID;
    if (m_onStart) {
        m_onStart();
    }
    Q_EMIT dismissRequested();
    if (store) {
        // Not kept: the hang starts after the sheet is gone; a failure stays in the store's action error.
        detach(store->startParty(members, preferred));
    }
}

void CreatePartySheetModel::startAndCopyLink()
{
    setCopyingLink(true);
    detach(runStartAndCopy(QPointer(this), m_store, m_picked.values(), m_preferredPartyID, m_copyToPasteboard));
}

QCoro::Task<void> CreatePartySheetModel::runStartAndCopy(QPointer<CreatePartySheetModel> self,
                                                         QPointer<PartiesStore> store,
                                                         QList<UserID> members,
                                                         std::optional<PartyID> preferredPartyID,
                                                         std::function<void(const QString &)> copyToPasteboard)
{
    if (!store) {
        if (self) {
            self->setCopyingLink(false);
        }
        co_return;
    }
    auto starting = store->startParty(std::move(members), preferredPartyID);
    co_await std::move(starting);
    // A start that went ahead cleared any earlier sentence, so a sentence now is this start's failure (or an
    // earlier one that stopped the start at its guards): either way there is no hang to invite to.
    if (!store || store->actionError()) {
        if (self) {
            self->setCopyingLink(false);
        }
        co_return;
    }
    auto minting = store->mintInvite(std::nullopt, std::nullopt);
    const std::optional<InviteDTO> invite = co_await std::move(minting);
    if (invite) {
        copyToPasteboard(invite->url);
    }
    if (self) {
        self->setCopyingLink(false);
        Q_EMIT self->dismissRequested();
    }
}

QString CreatePartySheetModel::startButtonTitle(int pickedPeople, bool isStarting, const QString &emptyTitle)
{
    if (isStarting) {
        return tr("Starting…");
    }
    return pickedPeople > 0 ? tr("Start hang") : emptyTitle;
}

QString CreatePartySheetModel::overflowText(int pickedPeople)
{
    return pickedPeople > kPreviewAvatars ? tr("+%1").arg(pickedPeople - kPreviewAvatars) : QString();
}

void CreatePartySheetModel::setPicked(QSet<UserID> picked)
{
    hv::setNotifying(m_picked, std::move(picked), this, &CreatePartySheetModel::pickedChanged);
    rebuild();
}

void CreatePartySheetModel::setCreating(bool creating)
{
    if (hv::setNotifying(m_creating, creating, this, &CreatePartySheetModel::busyChanged)) {
        rebuild();
    }
}

void CreatePartySheetModel::setCopyingLink(bool copying)
{
    hv::setNotifying(m_copyingLink, copying, this, &CreatePartySheetModel::busyChanged);
}

void CreatePartySheetModel::rebuild()
{
    // Only friends: the back end refuses a hang with someone who is not a friend yet, and suggested users are
    // offered for friending elsewhere.
    const QList<ContactMatchDTO> everyone = m_contacts ? m_contacts->results()->friends() : QList<ContactMatchDTO>();
    QList<KeyedListModel::Row> people;
    people.reserve(everyone.size());
    for (int i = 0; i < everyone.size(); ++i) {
        const auto &person = everyone[i];
        const QString name = shownName(person);
        people.append(KeyedListModel::Row{keyOf(person.userId),
                                          {keyOf(person.userId),
                                           name,
                                           firstName(name),
                                           m_picked.contains(person.userId),
                                           QString(u"parties.member."_s + QString::number(i))}});
    }
    m_people->setRows(std::move(people));

    QList<KeyedListModel::Row> crew;
    const QList<CrewEntry> entries = crewEntries();
    for (int i = 0; i < entries.size(); ++i) {
        crew.append(KeyedListModel::Row{keyOf(entries[i].id), {keyOf(entries[i].id), entries[i].name, i}});
    }
    m_crew->setRows(std::move(crew));

    const QList<ContactMatchDTO> picked = pickedPeople();
    QList<KeyedListModel::Row> preview;
    for (int i = 0; i < std::min<int>(kPreviewAvatars, picked.size()); ++i) {
        preview.append(
            KeyedListModel::Row{keyOf(picked[i].userId), {keyOf(picked[i].userId), shownName(picked[i]), i}});
    }
    m_startPreview->setRows(std::move(preview));

    View view{!everyone.isEmpty(),
              startButtonTitle(static_cast<int>(picked.size()), m_creating, tr("Start hang")),
              overflowText(static_cast<int>(picked.size()))};
    hv::setNotifying(m_view, std::move(view), this, &CreatePartySheetModel::viewChanged);
}

} // namespace hv::createhang

#include "moc_CreatePartySheetModel.cpp"
