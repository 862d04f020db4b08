#include "Features/Parties/PartyErrorText.h"

#include "Async/Cancellation.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QHash>

namespace hv {

using namespace Qt::StringLiterals;

QString PartyErrorText::describeStatus(int httpStatus, const std::optional<QString> &code)
{
    // The error codes are the back end's words for programs; people read a sentence of ours.
    static const QHash<QString, const char *> sentences{
        {u"not_a_friend"_s, QT_TR_NOOP("You can only hang out with friends. Add them as a friend first.")},
        {u"party_not_found"_s, QT_TR_NOOP("That hang doesn't exist anymore.")},
        {u"not_found"_s, QT_TR_NOOP("That hang doesn't exist anymore.")},
        {u"party_gone"_s, QT_TR_NOOP("That hang has ended.")},
        {u"no_live_session"_s, QT_TR_NOOP("That hang isn't live anymore.")},
        {u"not_in_session"_s, QT_TR_NOOP("You're no longer in this hang.")},
        {u"stale_ring"_s, QT_TR_NOOP("That ring has already ended.")},
        {u"forbidden"_s, QT_TR_NOOP("You're not a member of that hang.")},
        {u"user_not_found"_s, QT_TR_NOOP("That person isn't on Hovella anymore.")},
        {u"self"_s, QT_TR_NOOP("That's you.")},
        {u"unauthorized"_s, QT_TR_NOOP("Your session has expired. Sign in again.")},
        {u"invalid_token"_s, QT_TR_NOOP("Your session has expired. Sign in again.")},
        {u"token_expired"_s, QT_TR_NOOP("Your session has expired. Sign in again.")},
        {u"rate_limited"_s, QT_TR_NOOP("Too many tries. Wait a moment and try again.")},
        {u"too_many_attempts"_s, QT_TR_NOOP("Too many tries. Wait a moment and try again.")},
    };
    if (code) {
        if (const auto found = sentences.constFind(*code); found != sentences.constEnd()) {
            return tr(*found);
        }
    }
    if (httpStatus == 401) {
        return tr("Your session has expired. Sign in again.");
    }
    if (httpStatus == 429) {
        return tr("Too many tries. Wait a moment and try again.");
    }
    if (httpStatus >= 500) {
        return tr("The server ran into a problem. Try again in a moment.");
    }
    return tr("Something went wrong. Try again.");
}

QString PartyErrorText::hangEndedText(const QString &reason)
{
    if (reason == u"expired") {
        return tr("You were disconnected too long and dropped out of the hang.");
    }
    return tr("You're no longer in the hang.");
}

QString PartyErrorText::describeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        switch (failure.kind()) {
        case APIFailure::Kind::Transport:
            return tr("Can't reach the server");
        case APIFailure::Kind::Decoding:
            return tr("Unexpected server response");
        case APIFailure::Kind::Status:
            return describeStatus(failure.httpStatus(), failure.code());
        }
    } catch (const SignalingFailure &failure) {
        switch (failure.kind()) {
        case SignalingFailure::Kind::NotConnected:
            return tr("Reconnecting…");
        case SignalingFailure::Kind::Timeout:
            return tr("Server didn't answer in time");
        case SignalingFailure::Kind::BadReply:
            return tr("Unexpected server response");
        case SignalingFailure::Kind::Server:
            return failure.message();
        }
    } catch (const SignalingSocketError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) { }
    return tr("Something went wrong");
}

bool PartyErrorText::isConnectivityError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return false;
    } catch (const SignalingFailure &failure) {
        return failure.kind() == SignalingFailure::Kind::NotConnected
               || failure.kind() == SignalingFailure::Kind::Timeout;
    } catch (const SignalingSocketError &failure) {
        switch (failure.code()) {
        case SignalingSocketError::Code::NotConnectedToInternet:
        case SignalingSocketError::Code::NetworkConnectionLost:
        case SignalingSocketError::Code::TimedOut:
            return true;
        default:
            return false;
        }
    } catch (...) { }
    return false;
}

} // namespace hv
