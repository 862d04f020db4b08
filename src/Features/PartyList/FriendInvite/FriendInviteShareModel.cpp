/*
 * Puts an invite link on the clipboard or into a mail, and shows a short-lived "copied" state.
 * Each `copy` sets the flag and adds a coroutine to the task group, which sleeps on the model's
 * clock and then clears the flag. Title and symbol are worked out from that one flag, so a single
 * signal refreshes them all. Clock, composer and clipboard can be passed in; what is left empty
 * gets the desktop's own.
 */
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"

#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "CoreModels/Notifying.h"
#include "DesignSystem/PlatformActions.h"
#include "Features/PartyList/FriendInvite/EmailComposing.h"

namespace hv::partylist {

FriendInviteShareModel::FriendInviteShareModel(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_url(std::move(inputs.url))
    , m_clock(inputs.clock ? std::move(inputs.clock) : std::make_shared<SystemClock>())
    , m_email(inputs.email ? std::move(inputs.email) : std::make_shared<DesktopEmailComposer>())
    , m_copyToPasteboard(std::move(inputs.copyToPasteboard))
{
    // Filled once here, so `copy` can call it without a check.
    if (!m_copyToPasteboard) {
        m_copyToPasteboard = [](const QString &text) {
            design::PlatformActions::copyToPasteboard(text);
        };
    }
}

FriendInviteShareModel::~FriendInviteShareModel() = default;

QString FriendInviteShareModel::copyTitle() const
{
    return m_copied ? tr("Copied") : tr("Copy Link");
}

QString FriendInviteShareModel::copySymbol() const
{
    return m_copied ? QStringLiteral("checkmark") : QStringLiteral("link");
}

QString FriendInviteShareModel::shareSubject()
{
    return tr("Add me on Hovella");
}

QString FriendInviteShareModel::shareMessage()
{
    return tr("Tap this link to add me as a friend on Hovella.");
}

void FriendInviteShareModel::copy()
{
    m_copyToPasteboard(m_url);
    // Copies at 0 s and 1 s: the first reset clears the flag at 1.5 s, and the one due at 2.5 s
    // finds it already false.
    setCopied(true);
    // Each copy has its own reset and none cancels another: the label returns 1.5 s after the earliest pending one.
    m_resets.add([self = QPointer(this), clock = m_clock](std::stop_token token) {
        return resetLater(self, clock, std::move(token));
    });
}

void FriendInviteShareModel::shareByEmail()
{
    m_email->compose(shareSubject(), shareMessage(), m_url);
}

void FriendInviteShareModel::done()
{
    Q_EMIT dismissRequested();
}

// Static, with all it needs as parameters: these live in the coroutine's frame, so the clock
// outlasts the sleep even if the model does not.
QCoro::Task<void> FriendInviteShareModel::resetLater(QPointer<FriendInviteShareModel> self,
                                                     std::shared_ptr<Clock> clock,
                                                     std::stop_token token)
{
    auto sleeping = sleepFor(kCopiedFor, std::move(token), *clock);
    co_await std::move(sleeping);
    // The model may have been destroyed during the sleep; the `QPointer` is null then.
    if (self) {
        self->setCopied(false);
    }
}

void FriendInviteShareModel::setCopied(bool copied)
{
    hv::setNotifying(m_copied, copied, this, &FriendInviteShareModel::copiedChanged);
}

} // namespace hv::partylist

#include "moc_FriendInviteShareModel.cpp"
