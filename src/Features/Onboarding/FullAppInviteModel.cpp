/*
 * Takes one invitation at a time from a link, the clipboard, the vault or the server's pending
 * list through preview and acceptance, publishing each step as a phase. `begin` installs the
 * source and raises `m_generation`; preview and accept requests note that number before suspending
 * and change the phase afterwards only if it still matches and the model is alive. A newer invite
 * therefore silences the answers of an older one. Friend tokens are also kept in the vault, which
 * is cleared once they are accepted, dismissed or unknown to the server.
 */
#include "Features/Onboarding/FullAppInviteModel.h"

#include "Async/Cancellation.h"
#include "CoreModels/Notifying.h"
#include "Features/Onboarding/InviteLink.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/FullAppInvitesAPI.h"
#include "Session/PendingFriendInviteVault.h"

#include <QPointer>

namespace hv::onboarding {
namespace {

// A pending invite carries no expiry of its own.
constexpr Instant kDistantFuture = instantFromUnixSeconds(64092211200);

} // namespace

FullAppInviteModel::FullAppInviteModel(std::shared_ptr<const FullAppInvitesAPI> api,
                                       std::shared_ptr<PendingFriendInviteVault> vault,
                                       ClipboardReader clipboard,
                                       ClipboardFlag clipboardFlag,
                                       QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_vault(std::move(vault))
    , m_clipboard(std::move(clipboard))
    , m_clipboardFlag(std::move(clipboardFlag))
{
}

FullAppInviteModel::~FullAppInviteModel() = default;

QString FullAppInviteModel::failureText() const
{
    const auto *failed = std::get_if<Failed>(&m_phase);
    return failed ? failed->text : QString();
}

void FullAppInviteModel::setPhase(Phase phase)
{
    // Every store notifies: the phase's payloads have no equality.
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void FullAppInviteModel::setPresented(bool presented)
{
    hv::setNotifying(m_presented, presented, this, &FullAppInviteModel::presentedChanged);
}

void FullAppInviteModel::clearVault()
{
    if (m_vault)
        m_vault->clearToken();
}

// Makes `source` current and disowns every preview or accept request still running, even when the
// source is the same, as in `retry`. It leaves the phase and the sheet to the caller.
void FullAppInviteModel::begin(std::optional<Source> source)
{
    ++m_generation; // unsigned: wraps around at the top
    // Compared before the move below replaces the old value.
    const bool changed = m_source != source;
    m_source = std::move(source);
    if (m_source) {
        // A pending invite counts as a party one here, like a party link.
        m_linkKind = std::holds_alternative<FriendSource>(*m_source) ? InviteLink::Destination::Kind::Friend
                                                                     : InviteLink::Destination::Kind::Party;
    } else {
        m_linkKind.reset();
    }
    // One id per begun invite; `acceptPartyInvite` sends it with either form of acceptance.
    m_redemptionID = QUuid::createUuid();
    if (changed)
        Q_EMIT sourceChanged();
}

QCoro::Task<void> FullAppInviteModel::loadPreview()
{
    if (!m_source)
        co_return;
    // The object can be destroyed during the request, so everything needed afterwards is copied to
    // locals and members are reached only through the guarded pointer.
    QPointer<FullAppInviteModel> self(this);
    const quint64 generation = m_generation;
    const Source source = *m_source;
    setPhase(Loading{});
    setPresented(true);
    // This share keeps the client alive until the request ends, even if the model goes first.
    std::shared_ptr<const FullAppInvitesAPI> api = m_api;
    try {
        if (const auto *party = std::get_if<PartySource>(&source)) {
            auto request = api->invitePreview(party->token);
            InvitePreviewDTO preview = co_await request;
            if (self && self->m_generation == generation)
                self->setPhase(Preview{std::move(preview)});
        } else if (const auto *friendSource = std::get_if<FriendSource>(&source)) {
            auto request = api->friendInvitePreview(friendSource->token);
            FriendInvitePreviewDTO preview = co_await request;
            if (self && self->m_generation == generation)
                self->setPhase(FriendPreview{std::move(preview)});
        }
    } catch (...) {
        const auto error = std::current_exception();
        // A superseded or cancelled request reports nothing: the phase belongs to whoever set it
        // last.
        if (!self || self->m_generation != generation || isCancellation(error))
            co_return;
        // Must precede `failPreview`, which may reset `m_source`; after that the invite would no
        // longer be recognised as a friend one and its token would stay in the vault.
        self->clearStaleFriendInvite(error);
        self->failPreview(error);
    }
}

void FullAppInviteModel::failPreview(const std::exception_ptr &error)
{
    const Failure failure = Failure::from(error);
    // No invite ever had this token (404), or it expired or its hang is gone (410).
    const bool final =
        failure.kind() == Failure::Kind::Status && (failure.httpStatus() == 404 || failure.httpStatus() == 410);
    // A final answer drops the source, so `retry` has nothing to repeat. After a 500 or a network
    // failure the source stays and `retry` asks again.
    if (final && m_source) {
        m_source.reset(); // the kind stays: the sheet still speaks of the invite the link was
        Q_EMIT sourceChanged();
    }
    setPhase(Failed{FailureText::sentence(failure, FailureText::Teller::InvitePreview)});
}

QCoro::Task<void> FullAppInviteModel::openLink(QString url)
{
    const auto destination = InviteLink::destination(url, InviteLink::configuredBase());
    if (!destination) {
        begin(std::nullopt);
        // Set after `begin`, which clears the kind when it is given no source.
        m_linkKind = InviteLink::intendedKind(url);
        setPhase(Failed{tr("This invite link isn't valid.")});
        setPresented(true);
        co_return;
    }
    if (destination->kind == InviteLink::Destination::Kind::Friend) {
        // Kept before the preview is fetched, so a link opened while signed out survives sign-in.
        if (m_vault)
            m_vault->saveToken(destination->token);
        begin(FriendSource{destination->token});
    } else {
        // A party link replaces any friend invite kept earlier, so that one is not resumed later.
        clearVault();
        begin(PartySource{destination->token});
    }
    co_await loadPreview();
}

// Reopens a friend invite kept by `openLink`, unless another invite is already being handled.
QCoro::Task<void> FullAppInviteModel::resumePendingFriendInvite()
{
    if (m_source || !m_vault)
        co_return; // the invite being handled wins
    // The keyring may ask the user to unlock it first; the app goes on meanwhile.
    QPointer self(this);
    const auto vault = m_vault;
    auto loading = vault->loadTokenAsync();
    const PendingFriendInviteVault::Loaded loaded = co_await loading;
    // Checked again because a link may have been opened while the keyring was being read; that
    // newer invite wins.
    if (!self || m_source)
        co_return;
    const std::optional<QString> &token = loaded.token;
    // Both bounds are inclusive. A token outside them is not sent to the server but falls through
    // to the clearing below.
    if (token && token->size() >= InviteLink::kMinimumTokenLength && token->size() <= InviteLink::kMaximumTokenLength) {
        begin(FriendSource{*token});
        co_await loadPreview();
        co_return;
    }
    // An unreadable keyring keeps its item for a launch that can read it.
    if (!loaded.unreadable)
        clearVault();
}

QCoro::Task<void> FullAppInviteModel::checkDeferredInvite(std::optional<QString> bearer)
{
    if (m_deferredChecked || m_presented)
        co_return;
    // Set before the first suspension, so a second call made while the request runs returns at
    // once.
    m_deferredChecked = true;
    if (!bearer)
        co_return;
    QPointer<FullAppInviteModel> self(this);
    std::shared_ptr<const FullAppInvitesAPI> api = m_api;
    QList<PendingInviteDTO> pending;
    try {
        auto request = api->pendingInvites(*bearer);
        pending = co_await request;
    } catch (...) {
        // A failed request counts as no pending invites, and the check moves on to the clipboard.
        pending.clear();
    }
    if (!self)
        co_return;
    if (!pending.isEmpty()) {
        // Only the first invite is shown, and none if a sheet opened during the request. Either
        // way the clipboard is left unread.
        if (!self->m_presented)
            self->showPendingInvite(pending.first());
        co_return;
    }
    const std::optional<QString> copied = self->clipboardInviteURL();
    if (!copied || self->m_presented)
        co_return;
    co_await self->openLink(*copied);
}

// Builds the preview from the list entry itself, without a request. `begin` comes first so that an
// older preview still on its way cannot overwrite this one.
void FullAppInviteModel::showPendingInvite(const PendingInviteDTO &invite)
{
    begin(PendingSource{invite.id});
    setPhase(Preview{InvitePreviewDTO{invite.partyID, invite.partyLabel, invite.inviterName, invite.targetName,
                                      invite.live, 0, kDistantFuture}});
    setPresented(true);
}

std::optional<QString> FullAppInviteModel::clipboardInviteURL()
{
    // Both flag callbacks are required: without them the single look could be neither checked nor
    // recorded, so the clipboard is not read.
    if (!m_clipboardFlag.isSet || !m_clipboardFlag.set || m_clipboardFlag.isSet())
        return std::nullopt;
    // Marked before reading: the clipboard is looked at once per installation, whatever it holds.
    m_clipboardFlag.set();
    const std::optional<QString> text = m_clipboard ? m_clipboard() : std::nullopt;
    if (!text)
        return std::nullopt;
    const QString candidate = text->trimmed();
    // Tested with the same parser as `openLink`, so ordinary copied text is ignored instead of
    // bringing up the invalid-link message.
    if (candidate.isEmpty() || !InviteLink::destination(candidate, InviteLink::configuredBase()))
        return std::nullopt;
    return candidate;
}

// Joins through a party link or a pending invite. It needs a bearer, a source and a loaded
// preview; friend invites go through `acceptFriendInvite`.
QCoro::Task<void> FullAppInviteModel::acceptPartyInvite(std::optional<QString> bearer)
{
    const auto *preview = std::get_if<Preview>(&m_phase);
    if (!bearer || !m_source || !preview || std::holds_alternative<FriendSource>(*m_source))
        co_return;
    QPointer<FullAppInviteModel> self(this);
    const quint64 generation = m_generation;
    const Source source = *m_source;
    const QUuid redemption = m_redemptionID;
    // `preview` points into `m_phase`, so the invite is copied into the new phase before the old
    // one is overwritten, and the pointer must not be used after this call. Leaving `Preview` also
    // makes a second tap stop at the check above.
    setPhase(Joining{preview->invite});
    std::shared_ptr<const FullAppInvitesAPI> api = m_api;
    try {
        std::optional<PartyDTO> party;
        if (const auto *link = std::get_if<PartySource>(&source)) {
            auto request = api->joinInviteAsFullUser(link->token, redemption, *bearer);
            party = co_await request;
        } else {
            // Friend sources were turned away above, so only a pending source can be left and
            // `std::get` cannot throw.
            auto request = api->acceptPendingInvite(std::get<PendingSource>(source).id, redemption, *bearer);
            party = co_await request;
        }
        if (self && self->m_generation == generation)
            self->setPhase(Joined{std::move(*party)});
    } catch (...) {
        if (!self || self->m_generation != generation || isCancellation(std::current_exception()))
            co_return;
        self->setPhase(Failed{FailureText::sentence(std::current_exception(), FailureText::Teller::InviteAccept)});
    }
}

// True only when the acceptance succeeded and this invite is still current. False covers unmet
// preconditions, failure, cancellation and being superseded, so it does not by itself mean that
// the server refused.
QCoro::Task<bool> FullAppInviteModel::acceptFriendInvite(std::optional<QString> bearer)
{
    const auto *preview = std::get_if<FriendPreview>(&m_phase);
    if (!bearer || !isFriendSource() || !preview)
        co_return false;
    QPointer<FullAppInviteModel> self(this);
    const quint64 generation = m_generation;
    const QString token = std::get<FriendSource>(*m_source).token;
    setPhase(AcceptingFriend{preview->invite});
    std::shared_ptr<const FullAppInvitesAPI> api = m_api;
    try {
        auto request = api->acceptFriendInvite(token, *bearer);
        FriendAcceptedDTO accepted = co_await request;
        // Checked before the vault is touched, which may by now hold the token of a newer link.
        if (!self || self->m_generation != generation)
            co_return false;
        self->clearVault();
        self->setPhase(FriendAccepted{std::move(accepted)});
        co_return true;
    } catch (...) {
        const auto error = std::current_exception();
        if (!self || self->m_generation != generation || isCancellation(error))
            co_return false;
        self->clearStaleFriendInvite(error);
        self->setPhase(Failed{FailureText::sentence(error, FailureText::Teller::FriendInviteAccept)});
        co_return false;
    }
}

void FullAppInviteModel::clearStaleFriendInvite(const std::exception_ptr &error)
{
    // A party invite's 404 says nothing about a friend token in the vault.
    if (!isFriendSource())
        return;
    // Only a link the server no longer knows is dropped; a network or server failure keeps it for later.
    const Failure failure = Failure::from(error);
    if (failure.kind() == Failure::Kind::Status && failure.httpStatus() == 404)
        clearVault();
}

// Stands apart from the invite being shown: it changes no phase, and failures reach the awaiting
// caller as exceptions. A missing bearer is reported as a 401 without a request.
QCoro::Task<FriendInviteDTO> FullAppInviteModel::createFriendInvite(std::optional<QString> bearer)
{
    if (!bearer)
        throw APIFailure::status(401, QStringLiteral("unauthorized"));
    std::shared_ptr<const FullAppInvitesAPI> api = m_api;
    auto request = api->createFriendInvite(*bearer);
    co_return co_await request;
}

QCoro::Task<void> FullAppInviteModel::retry()
{
    if (!m_source)
        co_return;
    // `loadPreview` has no request for a pending invite and would stay in `Loading`, so a failed
    // one is closed instead. In other phases nothing happens.
    if (std::holds_alternative<PendingSource>(*m_source)) {
        if (std::holds_alternative<Failed>(m_phase)) {
            setPhase(Idle{});
            setPresented(false);
        }
        co_return;
    }
    // Beginning again with the same source gives a new generation and redemption id, so a late
    // answer to the earlier attempt is ignored.
    begin(*m_source);
    co_await loadPreview();
}

// Hides the sheet but leaves the source, the phase and any running request as they are.
void FullAppInviteModel::dismiss()
{
    // A friend invite the user closed is not reopened later.
    if (isFriendSource())
        clearVault();
    setPresented(false);
}

} // namespace hv::onboarding

#include "moc_FullAppInviteModel.cpp"
