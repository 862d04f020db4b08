/*
 * Keeps one sentence about a keyring failure: the session's vaultFailed signal sets it and
 * dismiss() empties it, both through setMessage().
 */
#include "Features/Onboarding/KeyringNotice.h"

#include "CoreModels/Notifying.h"
#include "Session/SessionController.h"

namespace hv::onboarding {

KeyringNotice::KeyringNotice(SessionController *session, QObject *parent)
    : QObject(parent)
{
    // Without a session nothing is connected and the message stays empty.
    if (session) {
        connect(session, &SessionController::vaultFailed, this, &KeyringNotice::setMessage);
    }
}

void KeyringNotice::dismiss()
{
    setMessage({});
}

void KeyringNotice::setMessage(QString message)
{
    hv::setNotifying(m_message, std::move(message), this, &KeyringNotice::messageChanged);
}

} // namespace hv::onboarding

#include "moc_KeyringNotice.cpp"
