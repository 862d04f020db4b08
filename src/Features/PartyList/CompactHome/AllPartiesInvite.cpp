#include "Features/PartyList/CompactHome/AllPartiesInvite.h"

#include "Async/Detach.h"
#include "Features/PartyList/Logging.h"

namespace hv::partylist {

AllPartiesInvite::AllPartiesInvite(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
{ }

void AllPartiesInvite::start()
{
    detach(runFlow(QPointer(this)));
}

QCoro::Task<void> AllPartiesInvite::runFlow(QPointer<AllPartiesInvite> self)
{
    auto preparing = self->prepare();
    const bool ready = co_await std::move(preparing);
    if (!self || !ready || self->m_share) {
        co_return;
    }
    FriendInviteShareModel::Inputs inputs;
    inputs.url = self->m_invite->url.toString(QUrl::FullyEncoded);
    inputs.clock = self->m_inputs.clock;
    inputs.email = self->m_inputs.email;
    inputs.copyToPasteboard = self->m_inputs.copyToPasteboard;
    self->m_share = new FriendInviteShareModel(std::move(inputs), self);
    connect(self->m_share, &FriendInviteShareModel::dismissRequested, self, &AllPartiesInvite::shareClosed);
    Q_EMIT self->changed();
}

QCoro::Task<bool> AllPartiesInvite::prepare()
{
    if (m_invite) {
        co_return true;
    }
    if (m_loading || !m_inputs.createFriendInvite) {
        co_return false;
    }
    QPointer self(this);
    m_loading = true;
    Q_EMIT changed();
    std::optional<FriendInviteDTO> invite;
    try {
        auto creating = m_inputs.createFriendInvite();
        invite = co_await std::move(creating);
    } catch (const std::exception &error) {
        qCInfo(lcPartyList, "friend invite not made: %s", error.what()); // the bubble simply comes back
    }
    if (!self) {
        co_return false;
    }
    m_invite = std::move(invite);
    m_loading = false;
    Q_EMIT changed();
    co_return m_invite.has_value();
}

void AllPartiesInvite::shareClosed()
{
    m_invite.reset();
    if (m_share) {
        m_share->deleteLater();
        m_share = nullptr;
    }
    Q_EMIT changed();
}

} // namespace hv::partylist

#include "moc_AllPartiesInvite.cpp"
