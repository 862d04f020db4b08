#pragma once

#include <QCoreApplication>
#include <QString>

#include <exception>

namespace hv {

//! The sentences people read when something about their parties fails: the parties' rows of the failure table
//! (`FailureText`), and the end of a hang.
struct PartyErrorText
{
    Q_DECLARE_TR_FUNCTIONS(PartyErrorText)

public:
    //! The sentence for a failure of the REST interface or the signaling channel.
    static QString describeError(const std::exception_ptr &error);
    //! What the user reads when the server ended their hang for `reason` ("expired", "remote_end", …).
    static QString hangEndedText(const QString &reason);
    //! Whether `error` says the channel is down or slow rather than that the server refused.
    static bool isConnectivityError(const std::exception_ptr &error);
};

} // namespace hv
