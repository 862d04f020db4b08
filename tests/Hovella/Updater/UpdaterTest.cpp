/*
 * These tests drive the updater end to end: a real HTTP exchange over loopback, a real tar archive
 * signed with a throwaway key, and an install tree in a temporary folder. FeedFixture supplies all
 * of that, checkOnce runs one check to its end, and RecordedRelaunch stands in for starting a
 * program and quitting. Two notions of time meet here: network replies need the event loop to
 * spin, while postponements and scheduled checks move only when the virtual clock is advanced. A
 * process restart is played by building a second Updater over the same install folder.
 */
#include "Async/VirtualClock.h"
#include "Hovella/Updater/Updater.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <array>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Tries all 32 combinations of the five flags with four outgoing counts, 128 inputs in all. Only
// the lowest bit alone, with a count of -1 or 0, may relaunch, hence the total of 2. The total
// also catches a policy that postpones everything, which the checks inside the loop would miss.
TEST(UpdateDeferralPolicyTest, RelaunchesOnlyWhenStartedUpAndNothingIsInProgress)
{
    int relaunches = 0;
    for (int bits = 0; bits < 32; ++bits) {
        for (const int outgoing : {-1, 0, 1, 3}) {
            const UpdateDeferralInputs in{(bits & 1) != 0,
                                          (bits & 2) != 0,
                                          (bits & 4) != 0,
                                          (bits & 8) != 0,
                                          (bits & 16) != 0,
                                          outgoing};
            if (!UpdateDeferralPolicy::shouldPostponeRelaunch(in)) {
                ++relaunches;
                EXPECT_EQ(bits, 1) << "relaunched with something in progress, outgoing " << outgoing;
                EXPECT_LE(outgoing, 0);
            }
        }
    }
    EXPECT_EQ(relaunches, 2); // ready and idle, with no outgoing ring (or a count below zero)
}

// A signing key pair made for the test, an archive holding bin/hovella and its version, and a loopback feed
// serving both.
struct FeedFixture
{
    QTemporaryDir dir;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
    // The feed's signature and length are computed from this copy, so a test that changes only
    // servedArchive makes the download disagree with what was signed.
    QByteArray archive;
    QByteArray servedArchive; // what the server sends; tests tamper with it
    // Read each time the feed is requested, so a test can publish a newer release between two
    // checks without building a new fixture.
    qint64 feedVersion = 42;
    test::LoopbackHttpServer server;
    QNetworkAccessManager network;
    VirtualClock clock;

    FeedFixture()
    {
        // Must come before any other sodium call. It returns 1 when the library is already
        // initialised, as it is for every fixture after the first in a process, so the check
        // accepts anything from 0 up.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey.data(), secretKey.data());
        setArchive("42\n");
        // The handler keeps a pointer to this fixture and builds each reply when the request
        // arrives, so the fixture has to stay where it was constructed while the server runs.
        server.setHandler([this](const test::RecordedRequest &request, test::LoopbackHttpServer::Responder responder) {
            if (request.path() == "/feed.json")
                responder.respond(200, feed());
            else if (request.path() == "/hovella-42.tar.gz")
                responder.respond(test::ScriptedResponse{200, servedArchive, {}});
            else
                responder.respond(404);
        });
        EXPECT_TRUE(server.listen());
    }

    // A release archive whose `version` file holds `version` (none when empty), signed by the fixture's key.
    void setArchive(const QByteArray &version)
    {
        const QString content = dir.filePath(u"content"_s);
        // Starts from an empty folder, since a test may call this again after the constructor
        // already built the first archive.
        QDir(content).removeRecursively();
        QDir().mkpath(content + u"/bin"_s);
        QFile program(content + u"/bin/hovella"_s);
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexit 0\n");
        // Closed by hand because the object lives on while tar runs; without this the script could
        // still be sitting in the write buffer. The version file needs no such call, as its object
        // is destroyed at the end of its block.
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList members{u"bin"_s};
        if (!version.isEmpty()) {
            QFile note(content + u"/version"_s);
            EXPECT_TRUE(note.open(QIODevice::WriteOnly));
            note.write(version);
            members << u"version"_s;
        }
        const QString archivePath = dir.filePath(u"release.tar.gz"_s);
        // The -C option makes the member names relative, so bin and version sit at the top of the
        // archive. Only the listed members are packed, and the archive is written beside the
        // content folder, not inside it. The call blocks until tar exits.
        EXPECT_EQ(QProcess::execute(u"tar"_s, QStringList{u"-czf"_s, archivePath, u"-C"_s, content} + members), 0);
        QFile file(archivePath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        archive = file.readAll();
        // Both copies start out equal, so a test that tampers with the served one must do so after
        // its last setArchive call.
        servedArchive = archive;
    }

    QString root() const { return dir.filePath(u"opt"_s); }
    // An installed copy of `version`, as an earlier update or the first install left it.
    void install(qint64 version, bool current) const
    {
        const QString folder = root() + u"/versions/"_s + QString::number(version);
        EXPECT_TRUE(QDir().mkpath(folder + u"/bin"_s));
        if (current) {
            // QFile::link does not replace an existing name, so an older link has to go first. The
            // link's target is relative to the install root, for example versions/40.
            QFile::remove(root() + u"/current"_s);
            EXPECT_TRUE(QFile::link(u"versions/"_s + QString::number(version), root() + u"/current"_s));
        }
    }
    // Qt resolves the link to an absolute path, whose last part is the version folder's name, for
    // example "40".
    QString currentTarget() const { return QFileInfo(QFileInfo(root() + u"/current"_s).symLinkTarget()).fileName(); }
    QStringList versionFolders() const
    {
        return QDir(root() + u"/versions"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Signs the archive afresh on each call and lists two releases, the older one first. An
    // updater running version 40 finds both newer and has to pick the higher. The 41 entry reuses
    // the signature and gives a length of 10, so it is there to be passed over, not downloaded.
    // The archive's address stays the same when feedVersion changes.
    QByteArray feed() const
    {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(),
                             nullptr,
                             reinterpret_cast<const unsigned char *>(archive.constData()),
                             static_cast<unsigned long long>(archive.size()),
                             secretKey.data());
        const QByteArray encoded =
            QByteArray(reinterpret_cast<const char *>(signature.data()), int(signature.size())).toBase64();
        return "[{\"version\": 41, \"shortVersion\": \"1.3.0\", \"url\": \"hovella-41.tar.gz\", \"length\": 10, "
               "\"signature\": \""
               + encoded + "\"}, {\"version\": " + QByteArray::number(feedVersion)
               + ", \"shortVersion\": \"1.4.0\", \"url\": \"hovella-42.tar.gz\", \"length\": "
               + QByteArray::number(archive.size()) + ", \"signature\": \"" + encoded + "\"}]";
    }

    UpdaterSettings settings(bool withKey = true) const
    {
        UpdaterSettings s;
        s.feedUrl = server.baseUrl().resolved(QUrl(u"/feed.json"_s));
        if (withKey)
            s.publicKey = QByteArray(reinterpret_cast<const char *>(publicKey.data()), int(publicKey.size()));
        // Below both releases in the feed; tests that need another starting point change this in
        // their own copy.
        s.currentVersion = 40;
        s.downloadDir = dir.filePath(u"cache"_s);
        s.installRoot = dir.filePath(u"opt"_s);
        return s;
    }

    // Counts by path, and the path keeps its 42 even when the feed offers version 43.
    int archiveRequests() const
    {
        int count = 0;
        for (const auto &request : server.requests())
            count += request.path() == "/hovella-42.tar.gz" ? 1 : 0;
        return count;
    }
};

// The spy is connected before the check starts so the signal cannot be missed, and it is new on
// each call, so a count of 1 means this check. If none arrives, the expectation fails and an empty
// result is returned, because gtest's fatal assertions cannot be used in a function that returns a
// value.
FeedUpdater::Result checkOnce(Updater &updater)
{
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    EXPECT_TRUE(test::runUntil([&] {
        return finished.count() == 1;
    }));
    return finished.isEmpty() ? FeedUpdater::Result{} : finished.first().first().value<FeedUpdater::Result>();
}

TEST(UpdaterTest, WithoutAKeyThereIsNoUpdaterAndTheCommandDoesNothing)
{
    FeedFixture f;
    Updater updater(f.settings(false), f.network, f.clock);
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_EQ(updater.controller(), nullptr);
    updater.checkForUpdates();
    EXPECT_FALSE(updater.isChecking());
    // Lets the event loop run for a moment so that a request sent by mistake would reach the
    // server before the list is examined.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(f.server.requests().empty());
}

// The relaunch of a staged update, recorded instead of run.
struct RecordedRelaunch
{
    QStringList launched;
    int quits = 0;

    void attach(FeedUpdater &controller)
    {
        controller.setRelaunch(
            [this](const QString &program, const QStringList &arguments) {
                // Program and arguments go into one flat list, so the first entry is the program's
                // path. Returning true reports a successful start.
                launched << program << arguments;
                return true;
            },
            [this] {
                ++quits;
            });
    }
};

TEST(UpdaterTest, ANewerSignedReleaseIsStagedStartedOnceTheHangEndsAndBecomesCurrentOnlyWhenItConfirms)
{
    FeedFixture f;
    for (const qint64 version : {38, 39, 40})
        f.install(version, version == 40);
    QDir().mkpath(f.root() + u"/versions/37.partial"_s); // an unpack a crash interrupted
    Updater updater(f.settings(), f.network, f.clock);
    // Captured by reference below, so changing a field here is what the updater sees at its next
    // look.
    UpdateDeferralInputs state{true, false, true, false, false, 0}; // in a hang
    updater.setDeferralSource([&state] {
        return std::optional(state);
    });
    RecordedRelaunch relaunch;
    relaunch.attach(*updater.controller());

    const FeedUpdater::Result result = checkOnce(updater);
    EXPECT_EQ(result.outcome, FeedUpdater::Outcome::Staged) << result.error.toStdString();
    ASSERT_TRUE(result.item);
    EXPECT_EQ(result.item->version, 42);
    EXPECT_TRUE(QFileInfo(f.root() + u"/versions/42/bin/hovella"_s).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(u"cache/42.partial"_s)));

    // The whole hang long the relaunch waits, checked again every second.
    EXPECT_TRUE(updater.hasPostponedInstall());
    f.clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(relaunch.launched.isEmpty());

    // Started from its own folder; what the launcher runs is still the version that works.
    state.hasActiveHang = false;
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(relaunch.launched,
              (QStringList{f.root() + u"/versions/42/bin/hovella"_s, u"--relaunched-after-update"_s}));
    EXPECT_EQ(relaunch.quits, 1);
    EXPECT_EQ(f.currentTarget(), u"40"_s);
    EXPECT_FALSE(updater.hasPostponedInstall());
    // Five more seconds would give a leftover timer the chance to relaunch again; the count must
    // stay at 1.
    f.clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(relaunch.quits, 1);

    // The new version's start-up finishes: it becomes current, and only the version it replaced is kept.
    UpdaterSettings started = f.settings();
    started.currentVersion = 42;
    Updater newVersion(started, f.network, f.clock);
    newVersion.confirmStart();
    EXPECT_EQ(f.currentTarget(), u"42"_s);
    // Folders 38 and 39 and the interrupted 37.partial are gone, while 40 stays as the version
    // just replaced.
    EXPECT_EQ(f.versionFolders(), (QStringList{u"40"_s, u"42"_s}));
    EXPECT_FALSE(newVersion.isShowingResult());
    // Confirming is a one-time step: a further updater over the same folder finds nothing left to
    // confirm and leaves the link alone.
    EXPECT_EQ(FeedUpdater(started, f.network).confirmStart(), FeedUpdater::StartConfirmation::NothingPending);
    EXPECT_EQ(f.currentTarget(), u"42"_s);
}

TEST(UpdaterTest, AnUpdateThatNeverStartsIsRolledBackTheUserToldAndOnlyALaterReleaseOffered)
{
    FeedFixture f;
    f.install(41, true); // the feed's version 41 is then not new
    UpdaterSettings running = f.settings();
    running.currentVersion = 41;
    Updater updater(running, f.network, f.clock);
    updater.setDeferralSource([] {
        // Only the first flag is given and the others keep their defaults, which counts as idle,
        // so the relaunch happens during the check without the clock being advanced.
        return std::optional(UpdateDeferralInputs{true});
    });
    RecordedRelaunch relaunch;
    relaunch.attach(*updater.controller());
    ASSERT_EQ(checkOnce(updater).outcome, FeedUpdater::Outcome::Staged);
    ASSERT_EQ(relaunch.quits, 1);
    updater.dismissResult();

    // Version 42 died before its start-up finished; the user starts Hovella again and gets version 41.
    Updater again(running, f.network, f.clock);
    again.setDeferralSource([] {
        return std::optional(UpdateDeferralInputs{true});
    });
    RecordedRelaunch secondRelaunch;
    secondRelaunch.attach(*again.controller());
    // The running version is 41 while 42 was staged, which is how the failed start shows. Folder
    // 42 is removed and the link still names 41.
    again.confirmStart();
    EXPECT_EQ(f.currentTarget(), u"41"_s);
    EXPECT_EQ(f.versionFolders(), QStringList{u"41"_s});
    EXPECT_TRUE(again.isShowingResult());
    EXPECT_EQ(again.resultTitle(), u"The update could not start"_s);
    again.dismissResult();

    // The feed still offers 42, which is above 41, yet the answer is up to date because that
    // release already failed to start. The archive count stays at 1, so it was not fetched again
    // either.
    EXPECT_EQ(checkOnce(again).outcome, FeedUpdater::Outcome::UpToDate);
    EXPECT_EQ(f.archiveRequests(), 1);

    f.feedVersion = 43;
    // The version file has no newline this time, so both forms are accepted. Archive and
    // feedVersion must change together, or the release would be refused for holding a different
    // version.
    f.setArchive("43");
    const FeedUpdater::Result later = checkOnce(again);
    EXPECT_EQ(later.outcome, FeedUpdater::Outcome::Staged) << later.error.toStdString();
    ASSERT_TRUE(later.item);
    EXPECT_EQ(later.item->version, 43);
    EXPECT_EQ(secondRelaunch.launched.value(0), f.root() + u"/versions/43/bin/hovella"_s);
}

TEST(UpdaterTest, AnArchiveOfferedUnderAnotherVersionThanItsOwnIsRefused)
{
    const struct
    {
        QByteArray archived;
        QString error;
    } cases[] = {
        {"41\n", u"The update holds version 41, not version 42 as offered; it was discarded."_s},
        {"", u"The update does not say which version it holds; it was discarded."_s},
        {"42; rm -rf ~", u"The update does not say which version it holds; it was discarded."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archived.toStdString());
        FeedFixture f;
        f.install(40, true);
        f.setArchive(c.archived); // signed like any release: only its version is wrong
        Updater updater(f.settings(), f.network, f.clock);
        updater.setDeferralSource([] {
            return std::optional(UpdateDeferralInputs{true});
        });
        const FeedUpdater::Result result = checkOnce(updater);
        EXPECT_EQ(result.outcome, FeedUpdater::Outcome::Failed);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(f.versionFolders(), QStringList{u"40"_s});
        EXPECT_EQ(f.currentTarget(), u"40"_s);
        EXPECT_FALSE(updater.hasPostponedInstall());
    }
}

TEST(UpdaterTest, ATamperedArchiveIsRefusedBeforeAnythingIsUnpacked)
{
    FeedFixture f;
    // Flips one bit in the middle, so the length still matches the feed and only the signature can
    // give the change away. Writing through the index detaches the shared byte array, which leaves
    // the signed copy intact.
    f.servedArchive[f.servedArchive.size() / 2] = char(f.servedArchive[f.servedArchive.size() / 2] ^ 0x01);
    Updater updater(f.settings(), f.network, f.clock);
    updater.setDeferralSource([] {
        return std::optional(UpdateDeferralInputs{true});
    });
    const FeedUpdater::Result result = checkOnce(updater);
    EXPECT_EQ(result.outcome, FeedUpdater::Outcome::Failed);
    EXPECT_EQ(f.archiveRequests(), 1);
    // This test installs nothing beforehand, so the folder's absence shows that unpacking never
    // began.
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(u"opt/versions"_s)));
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(u"cache/42.partial"_s)));
    EXPECT_FALSE(updater.hasPostponedInstall());
}

TEST(UpdaterTest, APackagedBuildOnlyAnnouncesAndAnUpToDateBuildDownloadsNothing)
{
    FeedFixture f;
    UpdaterSettings packaged = f.settings();
    packaged.packaged = true;
    Updater announcing(packaged, f.network, f.clock);
    QSignalSpy available(announcing.controller(), &FeedUpdater::updateAvailable);
    EXPECT_EQ(checkOnce(announcing).outcome, FeedUpdater::Outcome::Available);
    EXPECT_EQ(available.count(), 1);

    UpdaterSettings current = f.settings();
    current.currentVersion = 42;
    Updater upToDate(current, f.network, f.clock);
    EXPECT_EQ(checkOnce(upToDate).outcome, FeedUpdater::Outcome::UpToDate);
    // Covers both updaters, since they share one server: neither the announcement nor the
    // up-to-date answer fetched the archive.
    EXPECT_EQ(f.archiveRequests(), 0);
}

TEST(UpdaterTest, ScheduledChecksSpeakOnlyWhenSomethingIsNewAndTheUsersOwnCheckAlwaysAnswers)
{
    FeedFixture f;
    UpdaterSettings current = f.settings();
    current.currentVersion = 42;
    Updater upToDate(current, f.network, f.clock);
    QSignalSpy finished(&upToDate, &Updater::checkFinished);
    upToDate.startScheduledChecks(std::chrono::minutes(2), std::chrono::hours(24));
    // One minute short of the first delay, so no check may be running yet; the next minute
    // completes it.
    f.clock.advance(std::chrono::minutes(1));
    EXPECT_FALSE(upToDate.isChecking());
    f.clock.advance(std::chrono::minutes(1));
    // The virtual clock only starts the check; the reply travels over a real socket and needs the
    // event loop.
    ASSERT_TRUE(test::runUntil([&] {
        return finished.count() == 1;
    }));
    EXPECT_FALSE(upToDate.isShowingResult()); // nothing new: a background check stays quiet
    f.clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(test::runUntil([&] {
        return finished.count() == 2;
    }));
    EXPECT_FALSE(upToDate.isShowingResult());

    checkOnce(upToDate);
    EXPECT_TRUE(upToDate.isShowingResult());
    EXPECT_EQ(upToDate.resultTitle(), u"You\u2019re up to date"_s);
    upToDate.dismissResult();
    EXPECT_FALSE(upToDate.isShowingResult());

    UpdaterSettings packaged = f.settings();
    packaged.packaged = true;
    Updater announcing(packaged, f.network, f.clock);
    QSignalSpy announced(&announcing, &Updater::checkFinished);
    // Run in the background like the scheduled checks above, but this time there is news, so the
    // result is shown without the user asking.
    announcing.checkInBackground();
    ASSERT_TRUE(test::runUntil([&] {
        return announced.count() == 1;
    }));
    EXPECT_TRUE(announcing.isShowingResult());
    EXPECT_EQ(announcing.resultTitle(), u"A new version of Hovella is available"_s);
    EXPECT_TRUE(announcing.resultText().contains(u"1.4.0"_s));
}

TEST(UpdaterTest, PostponementsWaitForEveryCauseAndCallOnlyTheLatestInstallOnce)
{
    VirtualClock clock;
    QNetworkAccessManager network;
    // Default settings carry no key, so this covers postponing by itself, with no feed or download
    // involved.
    Updater updater(UpdaterSettings{}, network, clock);

    // Never given a composition root: postponed, and looked at again every second.
    int first = 0;
    EXPECT_TRUE(updater.postponeRelaunch([&first] {
        ++first;
    }));
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(first, 0);

    // Three causes hold at once: an incoming ring, pending push rings and two outgoing entries.
    // They are cleared one per second below, and the install may run only after the last is gone.
    UpdateDeferralInputs state{true, true, false, false, true, 2};
    updater.setDeferralSource([&state] {
        return std::optional(state);
    });
    int second = 0;
    // Replaces the first postponed install instead of queueing behind it, which is why first is
    // still 0 at the end.
    EXPECT_TRUE(updater.postponeRelaunch([&second] {
        ++second;
    }));
    state.hasPendingPushRings = false;
    clock.advance(std::chrono::seconds(1));
    state.hasIncomingRing = false;
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(second, 0); // outgoing ring entries still listed
    state.outgoingRingCount = 0;
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(second, 1);

    // Idle after start-up: nothing is held back.
    EXPECT_FALSE(updater.postponeRelaunch([] {}));
    EXPECT_FALSE(updater.hasPostponedInstall());
}

} // namespace
} // namespace hv
