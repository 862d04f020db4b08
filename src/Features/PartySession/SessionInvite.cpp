/*
 * Shows and hides the invite sheet, on request or once by itself after a delay. Both ways in go
 * through present() and setShown(), which creates the sheet's model when shown and drops it when
 * hidden. The automatic offer waits in a cancellable coroutine and checks the conditions again
 * before it presents.
 */
#include "Features/PartySession/SessionInvite.h"

#include "Async/Cancellation.h"
#include "Async/Sleep.h"

#include <QPointer>

namespace hv::partysession {

SessionInvite::SessionInvite(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    Q_ASSERT(m_deps.parties && m_deps.clock);
}

SessionInvite::~SessionInvite() = default;

void SessionInvite::present()
{
    // Goes out before the shown state changes, and also when the invite is already up.
    Q_EMIT opening();
    setShown(true);
}

void SessionInvite::dismiss()
{
    setShown(false);
}

void SessionInvite::setShown(bool shown)
{
    if (std::exchange(m_shown, shown) == shown) {
        return;
    }
    // Without contacts the invite still counts as shown, but no sheet model is made.
    const bool sheetUp = shown && m_deps.contacts;
    const bool newSheet = sheetUp != static_cast<bool>(m_sheet);
    if (newSheet) {
        m_sheet = sheetUp ? std::make_unique<AddMemberSheetModel>(m_deps.parties,
                                                                  m_deps.contacts,
                                                                  m_deps.viewer,
                                                                  m_deps.linkBase,
                                                                  m_deps.clock)
                          : nullptr;
    }
    // The screen says the sheet is up before its content comes, as it says what it shows before a panel comes.
    Q_EMIT changed();
    if (newSheet) {
        Q_EMIT sheetChanged();
    }
}

void SessionInvite::setShouldAutoPresent(bool should)
{
    m_shouldAutoPresent = should;
    // Repeating the same value leaves a waiting offer alone instead of starting its delay over.
    if (m_offerKey != should) {
        m_offerKey = should;
        m_offer.start([this](std::stop_token token) {
            return offer(token);
        });
    }
}

QCoro::Task<void> SessionInvite::offer(std::stop_token token)
{
    if (!m_shouldAutoPresent || m_didAutoPresent) {
        co_return;
    }
    QPointer self(this);
    // This copy keeps the clock alive through the wait even if the invite is destroyed meanwhile.
    const std::shared_ptr<Clock> clock = m_deps.clock;
    try {
        co_await sleepFor(kOfferDelay, token, *clock);
    } catch (const CancelledError &) {
        // The checks below decide.
    }
    // The self check must come first, since the members after it are gone with the object. An
    // invite opened by hand during the wait also ends the offer.
    if (!self || token.stop_requested() || !m_shouldAutoPresent || m_shown) {
        co_return;
    }
    // Set only when the offer really presents, so one that was cancelled or overtaken can be tried
    // again later.
    m_didAutoPresent = true;
    present();
}

} // namespace hv::partysession

#include "moc_SessionInvite.cpp"
