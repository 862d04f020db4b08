/*
 * Turns failures and the server's reasons for ending a hang into sentences for the user, taking
 * the wording of failures from the parties' part of FailureText.
 */
#include "Features/Parties/PartyErrorText.h"

#include "Networking/Failure.h"
#include "Networking/FailureText.h"

namespace hv {

QString PartyErrorText::describeError(const std::exception_ptr &error)
{
    return FailureText::sentence(error, FailureText::Teller::Parties);
}

// Matches "expired" exactly; any other reason, an unknown one included, gets the general sentence.
QString PartyErrorText::hangEndedText(const QString &reason)
{
    if (reason == u"expired") {
        return tr("You were disconnected too long and dropped out of the hang.");
    }
    return tr("You're no longer in the hang.");
}

bool PartyErrorText::isConnectivityError(const std::exception_ptr &error)
{
    return Failure::from(error).isConnectivity();
}

} // namespace hv
