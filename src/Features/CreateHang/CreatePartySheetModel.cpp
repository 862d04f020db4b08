/*
 * Runs the sheet's two ways of starting a hang and keeps the start button's avatars and texts
 * current. A plain start asks the sheet to close at once and leaves the store to carry on alone; a
 * start with a link asks for that only after the invite step. The picks object holds the
 * selection, and rebuild derives the preview from it when the picks, the friends or the creating
 * flag change. Work that can outlast the sheet runs on copies and guarded pointers.
 */
#include "Features/CreateHang/CreatePartySheetModel.h"

#include "Async/Detach.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "DesignSystem/PlatformActions.h"
#include "Features/CreateHang/PersonName.h"
#include "Features/Parties/PartiesStore.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::createhang {

namespace {

QString keyOf(const UserID &id)
{
    return id.description();
}

} // namespace

// The preferred party is copied into its member before the picks take the same input by move.
// Members are initialised in the order they are declared, so m_preferredPartyID has to be declared
// ahead of m_picks or it would be copied from a moved-from value.
CreatePartySheetModel::CreatePartySheetModel(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_store(inputs.store)
    , m_preferredPartyID(inputs.preferredPartyID)
    , m_onStart(std::move(inputs.onStart))
    , m_copyToPasteboard(std::move(inputs.copyToPasteboard))
    , m_picks(new CreatePartyPicks(inputs.store,
                                   inputs.contacts,
                                   std::move(inputs.preferredPartyID),
                                   std::move(inputs.initialPicks),
                                   this))
    , m_startPreview(new KeyedListModel({"userId", "name", "position"}, this))
{
    // Filling in the platform's clipboard here lets later code call the function without testing
    // it for emptiness.
    if (!m_copyToPasteboard) {
        m_copyToPasteboard = [](const QString &text) {
            design::PlatformActions::copyToPasteboard(text);
        };
    }
    // Only the change signal is passed on; the text is not kept here, and actionError reads it
    // from the store each time.
    if (m_store) {
        connect(&m_store->actions(),
                &PartyActionState::actionErrorChanged,
                this,
                &CreatePartySheetModel::actionErrorChanged);
    }
    // The picks were connected to the engine's results first, so they have read the new friends when the button does.
    if (inputs.contacts) {
        connect(inputs.contacts->results(),
                &ContactsSyncResults::friendsChanged,
                this,
                &CreatePartySheetModel::rebuild);
    }
    connect(m_picks, &CreatePartyPicks::pickedChanged, this, &CreatePartySheetModel::rebuild);
    rebuild();
}

CreatePartySheetModel::~CreatePartySheetModel() = default;

QString CreatePartySheetModel::actionError() const
{
    return m_store ? m_store->actions().actionErrorText() : QString();
}

void CreatePartySheetModel::cancel()
{
    Q_EMIT dismissRequested();
}

void CreatePartySheetModel::start()
{
    setCreating(true);
    const QList<UserID> members = m_picks->picked().values();
    // Read before the sheet asks to close: its presenter may drop it at once.
    const QPointer<PartiesStore> store = m_store;
    const std::optional<PartyID> preferred = m_preferredPartyID;
    // The callback runs while the sheet is still open and before the store is asked to start the
    // hang.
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
    // Everything the work needs is passed by value, with a QPointer to the sheet, so the link can
    // still be minted and copied if the sheet is destroyed meanwhile.
    detach(
        runStartAndCopy(QPointer(this), m_store, m_picks->picked().values(), m_preferredPartyID, m_copyToPasteboard));
}

// Start, mint and copy run strictly in that order, since an invite needs a hang to lead to. The
// sheet is reached only through `self`, which is tested at each use because it can become null
// during a wait. The exits before minting clear the copying flag and leave the sheet open, so the
// user can try again.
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
    if (!store || store->actions().actionError()) {
        if (self) {
            self->setCopyingLink(false);
        }
        co_return;
    }
    auto minting = store->mintInvite(std::nullopt, std::nullopt);
    const std::optional<InviteDTO> invite = co_await std::move(minting);
    // Without an invite nothing is copied, yet the sheet still closes below, because the hang
    // itself has started. The copy does not depend on the sheet being there.
    if (invite) {
        copyToPasteboard(invite->url);
    }
    if (self) {
        self->setCopyingLink(false);
        Q_EMIT self->dismissRequested();
    }
}

// A start in progress outranks the count, so "Starting…" shows whoever is picked; `emptyTitle` is
// used only with nobody picked.
QString CreatePartySheetModel::startButtonTitle(int pickedPeople, bool isStarting, const QString &emptyTitle)
{
    if (isStarting) {
        return tr("Starting…");
    }
    return pickedPeople > 0 ? tr("Start hang") : emptyTitle;
}

QString CreatePartySheetModel::overflowText(int pickedPeople)
{
    // Counts the people the preview has no room for: if the limit were 3, five picked would give
    // "+2" and three would give no text.
    return pickedPeople > kPreviewAvatars ? tr("+%1").arg(pickedPeople - kPreviewAvatars) : QString();
}

void CreatePartySheetModel::setCreating(bool creating)
{
    // The button's title depends on this flag, so the view is rebuilt, but only when the value
    // really changed.
    if (hv::setNotifying(m_creating, creating, this, &CreatePartySheetModel::busyChanged)) {
        rebuild();
    }
}

void CreatePartySheetModel::setCopyingLink(bool copying)
{
    // No rebuild here, since none of the view's texts depend on copying; the busy signal is shared
    // with the creating flag.
    hv::setNotifying(m_copyingLink, copying, this, &CreatePartySheetModel::busyChanged);
}

void CreatePartySheetModel::rebuild()
{
    // Outsiders are not included, so they appear neither among the avatars nor in the overflow:
    // three picked friends and one outsider count as three.
    const QList<ContactMatchDTO> picked = m_picks->pickedPeople();
    QList<KeyedListModel::Row> preview;
    for (int i = 0; i < std::min<int>(kPreviewAvatars, picked.size()); ++i) {
        preview.append(
            KeyedListModel::Row{keyOf(picked[i].userId), {keyOf(picked[i].userId), shownName(picked[i]), i}});
    }
    m_startPreview->setRows(std::move(preview));

    // The link button's label depends on whether anyone is offered, not on whether anyone is
    // picked.
    View view{m_picks->hasPeople() ? tr("Copy link") : tr("Start & copy invite link"),
              startButtonTitle(static_cast<int>(picked.size()), m_creating, tr("Start hang")),
              overflowText(static_cast<int>(picked.size()))};
    hv::setNotifying(m_view, std::move(view), this, &CreatePartySheetModel::viewChanged);
}

} // namespace hv::createhang

#include "moc_CreatePartySheetModel.cpp"
