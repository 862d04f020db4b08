/*
 * Covers signing in, signing out and editing the signed-in user. Phone sign-in takes two steps,
 * startPhoneSignIn and then verifyPhoneSignIn, while devSignIn takes one; both ways end in a
 * SessionDTO. The remaining calls act on an existing session and need its bearer token.
 */
#pragma once

#include "Networking/Rest/RequestBodies.h"
#include "Networking/Rest/WireRecords.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! What the account session needs of the REST interface; implemented by APIClient.
class IdentityAPI
{
public:
    // Virtual, so that an implementation can be destroyed through a pointer to this interface.
    virtual ~IdentityAPI() = default;

    // Returns nothing to carry into the second step, so the caller has to keep the number and
    // country itself.
    virtual QCoro::Task<void>
    startPhoneSignIn(QString number, std::optional<QString> country, std::stop_token stop = {}) const = 0;
    // Takes the number and country again together with the code, because no handle links it to the
    // first step.
    virtual QCoro::Task<SessionDTO> verifyPhoneSignIn(QString number,
                                                      std::optional<QString> country,
                                                      QString code,
                                                      std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<SessionDTO> devSignIn(QString displayName, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<void> logout(QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<UserDTO> me(QString bearer, std::stop_token stop = {}) const = 0;
    // Gives back the user record and no new session, as does updateDisplayName.
    virtual QCoro::Task<UserDTO>
    setPhone(QString number, std::optional<QString> country, QString bearer, std::stop_token stop = {}) const = 0;
    virtual QCoro::Task<UserDTO>
    updateDisplayName(QString displayName, QString bearer, std::stop_token stop = {}) const = 0;
};

} // namespace hv
