#pragma once

#include <QString>
#include <QUuid>

class QSettings;

#include <mutex>
#include <optional>

namespace hv {

//! The application's identity as sent in headers and stamped on spans.
struct AppMetadata
{
    QString version = QStringLiteral("unknown");
    QString build = QStringLiteral("unknown");
    QString environment = QStringLiteral("unknown");

    bool operator==(const AppMetadata &) const = default;
};

//! The signed-in identity, taken from the access token's "sub" and "sid" claims.
struct AuthenticationContext
{
    QUuid userID;
    QUuid sessionID;

    bool operator==(const AuthenticationContext &) const = default;
};

//! A copy of the state taken in one critical section, so that its fields belong together.
struct MetadataSnapshot
{
    AppMetadata app;
    std::optional<AuthenticationContext> authentication;
    QUuid installationID;
};

//! The telemetry state of one application: built once by whoever assembles the app and handed to what
//! sends requests, opens spans or signs in. One lock guards the metadata, the identity and the bootstrap
//! flag; the installation id is fixed at creation and read without it. Any thread.
class ObservabilityState
{
public:
    explicit ObservabilityState(QUuid installationID);

    //! The installation id kept in `defaults`: read, or created (lower case) and stored when missing or
    //! unreadable.
    static QUuid storedInstallationID(QSettings &defaults);

    MetadataSnapshot snapshot() const;

    AppMetadata app() const;
    void setApp(const AppMetadata &app);

    std::optional<AuthenticationContext> authentication() const;
    void setAuthentication(std::optional<AuthenticationContext> authentication);

    //! Sets the bootstrap flag and returns whether it was already set, in one critical section.
    bool markBootstrapAttempted();
    bool bootstrapAttempted() const;

    const QUuid &installationID() const { return m_installationID; }

    ObservabilityState(const ObservabilityState &) = delete;
    ObservabilityState &operator=(const ObservabilityState &) = delete;

private:
    mutable std::mutex m_lock;
    AppMetadata m_app;
    std::optional<AuthenticationContext> m_authentication;
    bool m_bootstrapAttempted = false;
    const QUuid m_installationID;
};

} // namespace hv
