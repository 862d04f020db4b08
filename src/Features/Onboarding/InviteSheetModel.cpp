/*
 * Translates the invite model's current phase into a block and texts for the sheet, and turns
 * button presses into model calls. The getters compute their answer from the model on each call,
 * so they cannot drift from it, and one changed() signal makes QML read them all again. The
 * asynchronous calls are started detached, and their outcome shows up as the model's next phase. A
 * model that has been destroyed is tolerated throughout: texts become empty or general and the
 * buttons do nothing.
 */
#include "Features/Onboarding/InviteSheetModel.h"

#include "Async/Detach.h"

namespace hv::onboarding {

using InviteKind = FullAppInviteModel::PhaseKind;

InviteSheetModel::InviteSheetModel(FullAppInviteModel *model,
                                   Bearer bearer,
                                   FriendAccepted onFriendAccepted,
                                   QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_bearer(std::move(bearer))
    , m_onFriendAccepted(std::move(onFriendAccepted))
{
    connect(model, &FullAppInviteModel::phaseChanged, this, &InviteSheetModel::changed);
    // The source is followed as well as the phase, because canRetry depends on whether the model
    // still has one.
    connect(model, &FullAppInviteModel::sourceChanged, this, &InviteSheetModel::changed);
}

InviteSheetModel::Block InviteSheetModel::block() const
{
    // A waiting phase shares the block of its preview, so the sheet keeps its layout while busy()
    // turns true: Preview and Joining both give PartyPreview. A missing model counts as Idle and
    // shows Loading.
    switch (m_model ? m_model->phaseKind() : InviteKind::Idle) {
    case InviteKind::Idle:
    case InviteKind::Loading:
        return Block::Loading;
    case InviteKind::Preview:
    case InviteKind::Joining:
        return Block::PartyPreview;
    case InviteKind::Joined:
        return Block::PartyConfirmation;
    case InviteKind::FriendPreview:
    case InviteKind::AcceptingFriend:
        return Block::FriendPreview;
    case InviteKind::FriendAccepted:
        return Block::FriendConfirmation;
    case InviteKind::Failed:
        return Block::Failure;
    }
    return Block::Loading;
}

QString InviteSheetModel::title() const
{
    // Named after what the link is an invite to, a failed one too; a link that says neither is just an invite.
    const auto kind = m_model ? m_model->linkKind() : std::nullopt;
    if (!kind)
        return tr("Invite");
    return *kind == InviteLink::Destination::Kind::Friend ? tr("Friend invite") : tr("Party invite");
}

QString InviteSheetModel::headline() const
{
    if (!m_model)
        return {};
    const auto &phase = m_model->phase();
    if (const auto *preview = std::get_if<FullAppInviteModel::Preview>(&phase))
        return tr("%1 invited you").arg(preview->invite.inviterName);
    if (const auto *joining = std::get_if<FullAppInviteModel::Joining>(&phase))
        return tr("%1 invited you").arg(joining->invite.inviterName);
    // A party may have no name; the sentence then reads "You're now in the party."
    if (const auto *joined = std::get_if<FullAppInviteModel::Joined>(&phase))
        return tr("You're now in %1.").arg(joined->party.name.value_or(tr("the party")));
    if (const auto *preview = std::get_if<FullAppInviteModel::FriendPreview>(&phase))
        return tr("%1 wants to add you").arg(preview->invite.inviterName);
    if (const auto *accepting = std::get_if<FullAppInviteModel::AcceptingFriend>(&phase))
        return tr("%1 wants to add you").arg(accepting->invite.inviterName);
    if (const auto *accepted = std::get_if<FullAppInviteModel::FriendAccepted>(&phase))
        return tr("You and %1 are now friends.").arg(accepted->result.friendDisplayName);
    if (const auto *failed = std::get_if<FullAppInviteModel::Failed>(&phase))
        return failed->text; // shown verbatim
    // Only Idle and Loading get this far, the same two phases that block() shows as Loading.
    return tr("Checking invite…");
}

QString InviteSheetModel::detail() const
{
    if (!m_model)
        return {};
    const auto &phase = m_model->phase();
    if (const auto *preview = std::get_if<FullAppInviteModel::Preview>(&phase))
        return preview->invite.partyLabel;
    if (const auto *joining = std::get_if<FullAppInviteModel::Joining>(&phase))
        return joining->invite.partyLabel;
    // Asking block() covers both FriendPreview and AcceptingFriend, so the explanation stays while
    // the request runs.
    if (block() == Block::FriendPreview)
        return tr("Accept to add each other to your friends lists.");
    return {};
}

QString InviteSheetModel::friendName() const
{
    if (!m_model)
        return {};
    const auto *accepted = std::get_if<FullAppInviteModel::FriendAccepted>(&m_model->phase());
    return accepted ? accepted->result.friendDisplayName : QString();
}

bool InviteSheetModel::busy() const
{
    const InviteKind kind = m_model ? m_model->phaseKind() : InviteKind::Idle;
    return kind == InviteKind::Joining || kind == InviteKind::AcceptingFriend;
}

void InviteSheetModel::close()
{
    if (m_model)
        m_model->dismiss();
}

void InviteSheetModel::acceptParty()
{
    // The token is fetched at the tap, not when the sheet was built. An empty callback must not be
    // called, as std::function would throw, so it counts as having no token.
    if (m_model)
        detach(m_model->acceptPartyInvite(m_bearer ? m_bearer() : std::nullopt));
}

void InviteSheetModel::addFriend()
{
    // The token is the one current at the tap.
    detach(runAddFriend(m_model, m_bearer ? m_bearer() : std::nullopt, m_onFriendAccepted));
}

// A static coroutine with parameters by value: they live in its own frame, so the work can finish
// after the sheet has been destroyed. It must therefore not use members of the sheet.
QCoro::Task<void> InviteSheetModel::runAddFriend(QPointer<FullAppInviteModel> model,
                                                 std::optional<QString> bearer,
                                                 FriendAccepted onFriendAccepted)
{
    if (!model)
        co_return;
    auto accepting = model->acceptFriendInvite(std::move(bearer));
    const bool accepted = co_await std::move(accepting);
    // The callback is awaited only after a successful accept. Its copy in this frame also keeps
    // alive whatever it captured until the task it returned is done.
    if (accepted && onFriendAccepted) {
        auto refreshing = onFriendAccepted();
        co_await std::move(refreshing);
    }
}

void InviteSheetModel::retry()
{
    if (m_model)
        detach(m_model->retry());
}

} // namespace hv::onboarding

#include "moc_InviteSheetModel.cpp"
