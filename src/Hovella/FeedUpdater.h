#pragma once

#include "Hovella/UpdateFeed.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace hv {

//! Where releases come from and where they go. Without a public key there is no updater at all.
struct UpdaterSettings
{
    QUrl feedUrl;
    QByteArray publicKey;    //!< raw Ed25519 public key (32 bytes); empty: this build does not update itself
    qint64 currentVersion = 0;
    QString downloadDir;     //!< archives as they arrive: <dir>/<version>.partial
    QString installRoot;     //!< <root>/versions/<version>/ and the <root>/current link the launcher runs
    bool packaged = false;   //!< installed by the package manager: only say that a newer release exists

    //! The build's settings: HOVELLA_UPDATE_PUBLIC_KEY and HOVELLA_UPDATE_FEED_URL (the feed overridable by
    //! the environment variable of the same name), the user's cache and ~/.local/opt/hovella.
    static UpdaterSettings fromBuild();
};

//! Checks the signed release feed, downloads the newest release, verifies its Ed25519 signature before
//! anything is unpacked, unpacks it beside the running version and, when asked, switches the `current` link
//! to it atomically and relaunches.
class FeedUpdater : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        UpToDate,
        Available, //!< packaged build: the user is told, nothing is downloaded
        Staged,    //!< downloaded, verified and unpacked; `installStaged` finishes it
        Failed,
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        std::optional<UpdateItem> item;
        QString error;
    };
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    FeedUpdater(UpdaterSettings settings, QNetworkAccessManager &network, QObject *parent = nullptr);

    const UpdaterSettings &settings() const { return m_settings; }
    //! How the new version is started and this one ended; the defaults start it detached and quit the app.
    void setRelaunch(Launcher launcher, std::function<void()> quit);

    QCoro::Task<Result> check();
    //! Points `current` at the staged version (one rename, so a crash leaves either version whole), starts it
    //! and quits. False when the switch or the start failed; the running version then stays.
    bool installStaged(qint64 version);

Q_SIGNALS:
    void updateAvailable(hv::UpdateItem item);

private:
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 maximumLength);
    QCoro::Task<std::optional<QString>> stage(UpdateItem item, QByteArray archive);

    UpdaterSettings m_settings;
    QNetworkAccessManager &m_network;
    Launcher m_launcher;
    std::function<void()> m_quit;
};

} // namespace hv
