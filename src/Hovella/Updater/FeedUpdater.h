#pragma once

#include "Hovella/Updater/UpdateFeed.h"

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
    QByteArray publicKey; //!< raw Ed25519 public key (32 bytes); empty: this build does not update itself
    qint64 currentVersion = 0;
    QString downloadDir; //!< archives as they arrive: <dir>/<version>.partial
    //! <root>/versions/<version>/, the <root>/current link the launcher runs, and two notes: <root>/pending (the
    //! version started but not yet confirmed) and <root>/failed (a version that did not start: not offered again)
    QString installRoot;
    bool packaged = false; //!< installed by the package manager: only say that a newer release exists

    //! The build's settings: HOVELLA_UPDATE_PUBLIC_KEY and HOVELLA_UPDATE_FEED_URL (the feed overridable by
    //! the environment variable of the same name), the user's cache and ~/.local/opt/hovella.
    static UpdaterSettings fromBuild();
};

//! Checks the signed release feed, downloads the newest release, verifies its Ed25519 signature before
//! anything is unpacked, unpacks it beside the running version (refused unless the archive's own `version`
//! file names the version the feed offered) and, when asked, starts it. The `current` link moves to the new
//! version only once that version has started up and confirmed it, so a release that cannot start never
//! becomes what the launcher runs.
class FeedUpdater : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        UpToDate,
        Available, //!< packaged build: the user is told, nothing is downloaded
        Staged, //!< downloaded, verified and unpacked; `installStaged` finishes it
        Failed,
    };
    enum class StartConfirmation {
        NothingPending,
        Confirmed, //!< this version was the pending one: `current` now points at it
        RolledBack, //!< another version was pending and never confirmed: it was removed, this one stays current
        NotSwitched, //!< this version was the pending one but `current` could not be moved; tried again next start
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
    //! Notes the staged version as pending, starts it from its own folder and quits; `current` is left as it
    //! is until the new version confirms. False when it could not be started; the running version then stays.
    bool installStaged(qint64 version);
    //! Called by every run once its start-up has finished. When this version is the pending one, points
    //! `current` at it (one rename, so a crash leaves either version whole) and removes the versions before the
    //! one it replaced. When another version is pending, that one did not start (this is the previous version
    //! launched again): it is removed and not offered again, and `current` stays here.
    StartConfirmation confirmStart();

Q_SIGNALS:
    void updateAvailable(hv::UpdateItem item);

private:
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 maximumLength);
    QCoro::Task<std::optional<QString>> stage(UpdateItem item, QByteArray archive);
    bool pointCurrentAt(qint64 version);
    void removeVersionsExcept(const QStringList &kept);

    UpdaterSettings m_settings;
    QNetworkAccessManager &m_network;
    Launcher m_launcher;
    std::function<void()> m_quit;
};

} // namespace hv
