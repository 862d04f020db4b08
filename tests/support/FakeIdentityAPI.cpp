/*
 * Each operation takes the same path: it notes the call and its arguments in `calls`, waits in
 * gate(), then takes the next entry of its own script, which gives a value or throws. gate() ends
 * on a zero timer or, when `hold` was set at the time of the call, once releaseNext() reaches it.
 * The stop tokens are ignored, so they do not end a held call.
 */
#include "support/FakeIdentityAPI.h"

#include <QTimer>

namespace hv::test {

// The shot is shared by the waiting coroutine and by the timer or m_held, so it stays alive
// whichever lets go first.
QCoro::Task<void> FakeIdentityAPI::gate() const
{
    auto shot = std::make_shared<OneShot<void>>();
    if (hold) {
        m_held.push_back(shot);
    } else {
        QTimer::singleShot(0, [shot] {
            shot->resolve();
        });
    }
    co_await shot->wait();
}

// One queue serves all operations: with me() held before logout(), the first release answers me().
bool FakeIdentityAPI::releaseNext()
{
    if (m_held.empty()) {
        return false;
    }
    auto shot = m_held.front();
    m_held.pop_front();
    shot->resolve();
    return true;
}

QCoro::Task<void>
FakeIdentityAPI::startPhoneSignIn(QString number, std::optional<QString> country, std::stop_token) const
{
    // Without a country the entry reads "startPhoneSignIn +15550142 -".
    calls.append(u"startPhoneSignIn " + number + u' ' + country.value_or(QStringLiteral("-")));
    co_await gate();
    // The value carries nothing, but a success must still be pushed, as an empty script throws.
    startScript.next();
}

QCoro::Task<SessionDTO>
FakeIdentityAPI::verifyPhoneSignIn(QString number, std::optional<QString> country, QString code, std::stop_token) const
{
    calls.append(u"verifyPhoneSignIn " + number + u' ' + country.value_or(QStringLiteral("-")) + u' ' + code);
    co_await gate();
    co_return verifyScript.next();
}

QCoro::Task<SessionDTO> FakeIdentityAPI::devSignIn(QString displayName, std::stop_token) const
{
    calls.append(u"devSignIn " + displayName);
    co_await gate();
    co_return devScript.next();
}

QCoro::Task<void> FakeIdentityAPI::logout(QString bearer, std::stop_token) const
{
    calls.append(u"logout " + bearer);
    co_await gate();
    logoutScript.next();
}

QCoro::Task<UserDTO> FakeIdentityAPI::me(QString bearer, std::stop_token) const
{
    calls.append(u"me " + bearer);
    co_await gate();
    co_return meScript.next();
}

QCoro::Task<UserDTO>
FakeIdentityAPI::setPhone(QString number, std::optional<QString> country, QString bearer, std::stop_token) const
{
    calls.append(u"setPhone " + number + u' ' + country.value_or(QStringLiteral("-")) + u' ' + bearer);
    co_await gate();
    co_return setPhoneScript.next();
}

QCoro::Task<UserDTO> FakeIdentityAPI::updateDisplayName(QString displayName, QString bearer, std::stop_token) const
{
    calls.append(u"updateDisplayName " + displayName + u' ' + bearer);
    co_await gate();
    co_return nameScript.next();
}

} // namespace hv::test
