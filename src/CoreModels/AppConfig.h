#pragma once

#include "CoreModels/AppInfo.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace hv {

//! Where the back end is and how to reach the music service. Each setting comes from an environment
//! variable, else an information value of the build, else a built-in default aimed at a development
//! server on this machine.
class AppConfig
{
public:
    using Environment = QHash<QString, QString>;

    AppConfig(QUrl apiBaseURL,
              QUrl signalingURL,
              QUrl inviteLinkBase,
              QString spotifyClientID,
              QUrl spotifyRedirectURI);
    //! The signaling address is derived from the API base.
    AppConfig(QUrl apiBaseURL, QUrl inviteLinkBase, QString spotifyClientID, QUrl spotifyRedirectURI);

    //! Never fails: every missing or unparseable value falls back by its setting's rule. An environment
    //! value that is present but unparseable is logged by name (never by value).
    static AppConfig resolve(const Environment &environment, const std::optional<InfoDictionary> &info);

    //! resolve() over this process's environment and the build's own information values.
    static AppConfig fromProcess();
    static Environment processEnvironment();

    //! "wss" for an https base, "ws" for anything else, the path replaced by "/v1/ws"; host, port, user
    //! information, query and fragment kept. A base that cannot take that form gives an invalid URL.
    static QUrl signalingURLFromAPIBase(const QUrl &apiBaseURL);

    static QString defaultAPIBaseText();
    static QString defaultSpotifyRedirectText();

    const QUrl &apiBaseURL() const { return m_apiBaseURL; }
    const QUrl &signalingURL() const { return m_signalingURL; }
    const QUrl &inviteLinkBase() const { return m_inviteLinkBase; }
    const QString &spotifyClientID() const { return m_spotifyClientID; }
    const QUrl &spotifyRedirectURI() const { return m_spotifyRedirectURI; }

private:
    QUrl m_apiBaseURL;
    QUrl m_signalingURL;
    QUrl m_inviteLinkBase;
    QString m_spotifyClientID;
    QUrl m_spotifyRedirectURI;
};

} // namespace hv
