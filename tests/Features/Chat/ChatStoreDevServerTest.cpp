// Two members' chat stores against the devserver with the real REST and signaling clients: what one sends (text,
// and a photo uploaded as an asset) reaches the other store live and the photo downloads there, a clear from one
// empties both, and a store started later loads the history over REST. A large video goes up in parts and plays
// for the other member with its capability; an expired link is refreshed once through the history; a socket that
// drops during a send fails the rest of the plan, which a retry delivers. No staged file outlives its store.

#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Features/Chat/ChatStore.h"
#include "Media/BearerVideoPlayer.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/TestSupport.h"
#include "support/VideoClip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::DevServer;
using test::runTask;
using test::waitFor;

QCoro::Task<std::optional<QString>> chatMemberToken(QString token)
{
    co_return token;
}

struct ChatMember
{
    QString name;
    QString token;
    UserID id;
    test::DevServerChannels channels;
};

class ChatStoreDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        // Staged media go to a temporary folder of this test's own, which must be empty once the stores are gone.
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(temporaryFolder.isValid());
        savedTemporaryFolder = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporaryFolder.path().toLocal8Bit());
        addMember(ann, u"Ann"_s);
        addMember(ben, u"Ben"_s);
        const QByteArray body = QJsonDocument(QJsonObject{
                                                  {u"creator_user_id"_s, ann.id.description()},
                                                  {u"member_user_ids"_s, QJsonArray{ben.id.description()}},
                                                  {u"name"_s, u"Friday"_s},
                                                  {u"live"_s, true}, // a hang that is over has its chat closed
                                              })
                                    .toJson(QJsonDocument::Compact);
        const auto created = server.request("POST", u"/_test/parties"_s, body);
        ASSERT_EQ(created.status, 200);
        party = PartyID(QUuid(created.json().object().value(u"id"_s).toString()));
    }

    void TearDown() override
    {
        runs.clear();
        stores.clear();
        attachments.clear();
        test::spin(20ms);
        for (ChatMember *member : {&ann, &ben}) {
            if (member->channels.signaling) {
                runTask(member->channels.signaling->stop());
            }
        }
        if (temporaryFolder.isValid()) {
            EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(u", "_s).toStdString();
            qputenv("TMPDIR", savedTemporaryFolder);
        }
    }

    QStringList stagedFiles() const
    {
        return QDir(temporaryFolder.path()).entryList({u"hovella-chat-*"_s, u"hovella-media-*"_s}, QDir::Files);
    }

    //! The requests the devserver logged for `path` (a trailing "*" matches a prefix), oldest first.
    QJsonArray logged(const char *method, const QString &path)
    {
        const auto reply = server.request("GET", u"/_test/requests?path="_s + path);
        QJsonArray matching;
        for (const QJsonValue &entry : reply.json().object().value(u"requests"_s).toArray()) {
            if (entry.toObject().value(u"method"_s).toString() == QLatin1StringView(method)) {
                matching.append(entry);
            }
        }
        return matching;
    }

    void configure(const QJsonObject &settings)
    {
        ASSERT_EQ(
            server.request("POST", u"/_test/config"_s, QJsonDocument(settings).toJson(QJsonDocument::Compact)).status,
            200);
    }

    //! Stages `bytes` in `store` and waits for the upload to end; true when the item is ready to send.
    static bool stageAndUpload(ChatStore &store, const QByteArray &bytes, const QString &kind, const QString &mime)
    {
        const qsizetype before = store.staging().staged().size();
        store.staging().stageData(bytes, kind, mime, 160, 120, std::nullopt);
        if (store.staging().staged().size() != before + 1) {
            return false;
        }
        const QUuid id = store.staging().staged().last().id;
        const auto item = [&store, id] {
            return std::ranges::find(store.staging().staged(), id, &StagedAttachment::id);
        };
        waitFor([&] {
            return !std::holds_alternative<StagedAttachment::Uploading>(item()->phase);
        });
        return item()->isReady();
    }

    static QByteArray jpeg(QColor colour)
    {
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG");
        return bytes;
    }

    //! Plays `source` in a fresh player until it shows its first frame or fails.
    static BearerVideoPlayer::State play(BearerVideoPlayer &player, const ChatVideoSource &source)
    {
        player.setSource(source.url, source.capability);
        player.play();
        waitFor([&] {
            return player.state() == BearerVideoPlayer::State::Playing
                   || player.state() == BearerVideoPlayer::State::Failed;
        });
        return player.state();
    }

    void addMember(ChatMember &member, const QString &name)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{u"display_name"_s, name}}).toJson(QJsonDocument::Compact);
        const auto user = server.request("POST", u"/_test/users"_s, body);
        ASSERT_EQ(user.status, 200);
        member.name = name;
        member.token = user.json().object().value(u"token"_s).toString();
        member.id = UserID(QUuid(user.json().object().value(u"user"_s).toObject().value(u"id"_s).toString()));
        member.channels = test::connectChannels(server.baseUrl(), network);
        member.channels.signaling->start([token = member.token] {
            return chatMemberToken(token);
        });
        waitFor([&member] {
            return member.channels.signaling->isConnected();
        });
    }

    //! A store of `member`'s, running.
    ChatStore &openStore(ChatMember &member)
    {
        const ChatContext context{party,
                                  member.id,
                                  *member.channels.api,
                                  *member.channels.api,
                                  *member.channels.features,
                                  clock,
                                  [token = member.token] {
                                      return std::optional(token);
                                  },
                                  false,
                                  QString(),
                                  [this](const UserID &user) -> std::optional<QString> {
                                      for (const ChatMember *m : {&ann, &ben}) {
                                          if (m->id == user) {
                                              return m->name;
                                          }
                                      }
                                      return std::nullopt;
                                  },
                                  ChatResyncPolicy{},
                                  QString()};
        attachments.push_back(std::make_unique<ChatAttachments>(context));
        auto store = std::make_unique<ChatStore>(context, *attachments.back());
        ChatStore &opened = *store;
        stores.push_back(std::move(store));
        runs.push_back(std::make_unique<TaskHandle>());
        runs.back()->start([&opened](std::stop_token stop) {
            return opened.run(stop);
        });
        waitFor([&opened] {
            return !opened.timeline().isLoading();
        });
        return opened;
    }

    //! Sends from the composer of `store`, as the send button does.
    static void say(ChatStore &store, const QString &text)
    {
        store.outbox().setDraft(text);
        EXPECT_TRUE(runTask(store.outbox().sendDraft())) << store.outbox().sendErrorMessage().toStdString();
        EXPECT_TRUE(store.outbox().pendingSends().isEmpty());
        EXPECT_TRUE(store.outbox().draft().isEmpty());
    }

    static QStringList bodies(const ChatStore &store)
    {
        QStringList texts;
        for (const ChatMessageDTO &message : store.timeline().messages()) {
            texts.append(message.body);
        }
        return texts;
    }

    QTemporaryDir temporaryFolder;
    QByteArray savedTemporaryFolder;
    DevServer server;
    QNetworkAccessManager network;
    SystemClock clock;
    ChatMember ann;
    ChatMember ben;
    PartyID party;
    std::vector<std::unique_ptr<ChatAttachments>> attachments; // outlive the stores
    std::vector<std::unique_ptr<ChatStore>> stores;
    std::vector<std::unique_ptr<TaskHandle>> runs; // stopped before the stores go
};

TEST_F(ChatStoreDevServerTest, TwoMembersChatClearAndLoadTheHistory)
{
    ChatStore &annStore = openStore(ann);
    ChatStore &benStore = openStore(ben);
    EXPECT_FALSE(annStore.timeline().loadError());
    EXPECT_TRUE(annStore.timeline().messages().isEmpty());

    say(annStore, u"hi Ben"_s);
    waitFor([&] {
        return benStore.timeline().messages().size() == 1;
    });
    EXPECT_EQ(benStore.timeline().attention().unread(), 1);
    ASSERT_TRUE(benStore.timeline().attention().toast());
    EXPECT_EQ(benStore.timeline().attention().toast()->body, u"hi Ben"_s);
    EXPECT_EQ(annStore.timeline().attention().unread(), 0) << "one's own message is never unread";

    say(benStore, u"hi Ann"_s);
    waitFor([&] {
        return annStore.timeline().messages().size() == 2;
    });
    EXPECT_EQ(bodies(annStore), bodies(benStore));
    EXPECT_EQ(bodies(annStore), (QStringList{u"hi Ben"_s, u"hi Ann"_s}));

    // A photo: staged, uploaded as an asset, sent by id, downloaded by the other member with its own token.
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(30, 140, 90));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG");
    annStore.staging().stageData(jpeg, u"image"_s, u"image/jpeg"_s, 320, 240, std::nullopt);
    ASSERT_EQ(annStore.staging().staged().size(), 1) << annStore.outbox().sendErrorMessage().toStdString();
    waitFor([&] {
        return !std::holds_alternative<StagedAttachment::Uploading>(annStore.staging().staged()[0].phase);
    });
    ASSERT_TRUE(annStore.staging().staged()[0].isReady());
    say(annStore, u"the view"_s);
    waitFor([&] {
        return benStore.timeline().messages().size() == 3;
    });
    const ChatMessageDTO received = benStore.timeline().messages().last();
    ASSERT_TRUE(received.attachment);
    EXPECT_EQ(received.body, u"the view"_s);
    runTask(benStore.attachments().loadAttachment(received));
    ASSERT_TRUE(benStore.attachments().images().contains(received.id))
        << benStore.attachments().errors().value(received.id).toStdString();
    EXPECT_EQ(benStore.attachments().images().value(received.id).size(), QSize(320, 240));

    EXPECT_TRUE(runTask(benStore.clearChat())) << benStore.clearErrorMessage().toStdString();
    waitFor([&] {
        return annStore.timeline().messages().isEmpty();
    });
    EXPECT_TRUE(benStore.timeline().messages().isEmpty());
    EXPECT_EQ(annStore.timeline().attention().clearedNotice(), u"Ben cleared the chat"_s);
    EXPECT_EQ(benStore.timeline().attention().clearedNotice(), u"You cleared the chat"_s);
    EXPECT_EQ(annStore.timeline().attention().unread(), 0);

    say(annStore, u"after the clear"_s);
    waitFor([&] {
        return benStore.timeline().messages().size() == 1;
    });

    // A store started now has only the history to go by.
    ChatStore &later = openStore(ben);
    EXPECT_FALSE(later.timeline().loadError());
    EXPECT_EQ(bodies(later), (QStringList{u"after the clear"_s}));
    EXPECT_EQ(later.timeline().attention().unread(), 0) << "history is never unread";
}

TEST_F(ChatStoreDevServerTest, ALargeVideoGoesUpInPartsAndPlaysWithItsCapability)
{
    // Its index last, after 60 MB, as cameras write it: the player reaches it with a range request.
    const QByteArray clip = test::mp4Clip(false);
    if (clip.isEmpty()) {
        GTEST_SKIP() << "no MP4 encoder (gstreamer1.0-libav) to make the clip";
    }
    ChatStore &annStore = openStore(ann);
    ChatStore &benStore = openStore(ben);

    // 60 MB: over the devserver's 16 MiB threshold, so it goes in 5 MiB parts, at most three at a time.
    ASSERT_TRUE(stageAndUpload(annStore, test::paddedMp4(clip, 60'000'000), u"video"_s, u"video/mp4"_s))
        << annStore.staging().mediaErrorMessage().toStdString();
    const QJsonArray parts = logged("PUT", u"/v1/assets/*"_s);
    std::vector<std::pair<double, double>> spans;
    for (const QJsonValue &entry : parts) {
        const QJsonObject request = entry.toObject();
        if (request.value(u"path"_s).toString().contains(u"/multipart/parts/"_s)) {
            EXPECT_EQ(request.value(u"status"_s).toInt(), 200);
            const double start = request.value(u"t_ms"_s).toDouble();
            spans.emplace_back(start, start + request.value(u"duration_ms"_s).toDouble());
        }
    }
    EXPECT_EQ(spans.size(), 12u);
    int mostInFlight = 0;
    for (const auto &[start, end] : spans) {
        const auto overlapping = std::count_if(spans.begin(), spans.end(), [start = start](const auto &other) {
            return other.first <= start && start < other.second;
        });
        mostInFlight = std::max(mostInFlight, int(overlapping));
    }
    RecordProperty("most_parts_in_flight", mostInFlight);
    EXPECT_GE(mostInFlight, 1);
    EXPECT_LE(mostInFlight, ChatStaging::uploadPartConcurrency);

    EXPECT_TRUE(runTask(annStore.outbox().send(QString()))) << annStore.outbox().sendErrorMessage().toStdString();
    EXPECT_TRUE(stagedFiles().isEmpty()) << "a sent item's file goes";
    waitFor([&] {
        return benStore.timeline().messages().size() == 1;
    });
    const ChatMessageDTO video = benStore.timeline().messages().first();
    ASSERT_EQ(video.kind, u"video"_s);
    const std::optional<ChatVideoSource> source = benStore.videoSource(video);
    ASSERT_TRUE(source);

    QVideoSink sink;
    BearerVideoPlayer player;
    player.setVideoSink(&sink);
    ASSERT_EQ(play(player, *source), BearerVideoPlayer::State::Playing) << player.errorMessage().toStdString();
    EXPECT_EQ(sink.videoFrame().size(), QSize(160, 120));
    player.stop();
    // A request is logged when it ends: the stream's, once the player let go of it.
    const QString blobPath = u"/v1/assets/"_s + video.attachment->assetID.description() + u"/blob"_s;
    const auto statuses = [&] {
        QList<int> seen;
        for (const QJsonValue &fetch : logged("GET", blobPath)) {
            EXPECT_EQ(fetch.toObject().value(u"headers"_s).toObject().value(u"Authorization"_s).toString(),
                      DevServer::loggedBearer(source->capability));
            seen.append(fetch.toObject().value(u"status"_s).toInt());
        }
        return seen;
    };
    EXPECT_TRUE(test::runUntil(
        [&] {
            return statuses().contains(206);
        },
        10s))
        << "the index is read with a range request";

    // Without the capability the devserver refuses the stream; the viewer reports it on the message.
    EXPECT_EQ(play(player, {source->url, QString()}), BearerVideoPlayer::State::Failed);
    EXPECT_EQ(player.errorMessage(), u"Couldn't load video"_s);
    EXPECT_EQ(logged("GET", blobPath).last().toObject().value(u"status"_s).toInt(), 401);
    benStore.attachments().reportVideoFailure(video.id);
    EXPECT_EQ(benStore.attachments().errors().value(video.id), u"Couldn't load video"_s);
}

TEST_F(ChatStoreDevServerTest, AnExpiredLinkIsRefreshedOnceThroughTheHistory)
{
    const QByteArray clip = test::mp4Clip();
    if (clip.isEmpty()) {
        GTEST_SKIP() << "no MP4 encoder (gstreamer1.0-libav) to make the clip";
    }
    ChatStore &annStore = openStore(ann);
    ChatStore &benStore = openStore(ben);
    // Links handed out from now on last two seconds.
    configure({{u"attachment_token_ttl_ms"_s, 2000}});
    ASSERT_TRUE(stageAndUpload(annStore, jpeg(QColor(200, 40, 40)), u"image"_s, u"image/jpeg"_s));
    ASSERT_TRUE(stageAndUpload(annStore, clip, u"video"_s, u"video/mp4"_s));
    EXPECT_TRUE(runTask(annStore.outbox().send(QString()))) << annStore.outbox().sendErrorMessage().toStdString();
    waitFor([&] {
        return benStore.timeline().messages().size() == 2;
    });
    const ChatMessageDTO photo = benStore.timeline().messages().at(0);
    const ChatMessageDTO video = benStore.timeline().messages().at(1);
    ASSERT_EQ(photo.kind, u"image"_s);
    ASSERT_EQ(video.kind, u"video"_s);
    test::spin(2200ms);

    // The photo: the stale link is refused, the history hands out a fresh one, and the second download succeeds.
    const QString historyPath = u"/v1/parties/"_s + party.description() + u"/messages"_s;
    const qsizetype historyLoads = logged("GET", historyPath).size();
    runTask(benStore.attachments().loadAttachment(photo));
    EXPECT_TRUE(benStore.attachments().images().contains(photo.id))
        << benStore.attachments().errors().value(photo.id).toStdString();
    QList<int> statuses;
    for (const QJsonValue &fetch :
         logged("GET", u"/v1/assets/"_s + photo.attachment->assetID.description() + u"/blob"_s)) {
        statuses.append(fetch.toObject().value(u"status"_s).toInt());
    }
    EXPECT_EQ(statuses, (QList<int>{401, 200}));
    EXPECT_EQ(logged("GET", historyPath).size(), historyLoads + 1) << "one refresh";
    EXPECT_NE(benStore.timeline().messages().at(0).attachment->downloadToken, photo.attachment->downloadToken);

    // The video: the stale source fails; a fresh one from the history plays.
    QVideoSink sink;
    BearerVideoPlayer player;
    player.setVideoSink(&sink);
    ASSERT_TRUE(benStore.videoSource(video));
    EXPECT_EQ(play(player, *benStore.videoSource(video)), BearerVideoPlayer::State::Failed);
    benStore.attachments().reportVideoFailure(video.id);
    const std::optional<ChatVideoSource> fresh = runTask(benStore.attachments().loadVideoSource(video));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(benStore.attachments().errors().contains(video.id)) << "a fresh source clears the error line";
    EXPECT_EQ(play(player, *fresh), BearerVideoPlayer::State::Playing) << player.errorMessage().toStdString();
}

TEST_F(ChatStoreDevServerTest, ASocketDropDuringTheSecondAttachmentFailsTheRestAndARetryDeliversIt)
{
    ChatStore &annStore = openStore(ann);
    ChatStore &benStore = openStore(ben);
    ASSERT_TRUE(stageAndUpload(annStore, jpeg(QColor(30, 140, 90)), u"image"_s, u"image/jpeg"_s));
    ASSERT_TRUE(stageAndUpload(annStore, jpeg(QColor(30, 40, 190)), u"image"_s, u"image/jpeg"_s));

    // Ann's first "chat_send" goes through; her socket closes on the second.
    const QJsonObject passes{{u"scope"_s, u"ws_request"_s},
                             {u"action"_s, u"delay"_s},
                             {u"kind"_s, u"chat_send"_s},
                             {u"user_id"_s, ann.id.description()},
                             {u"delay_ms"_s, 1},
                             {u"times"_s, 1}};
    QJsonObject drops = passes;
    drops.insert(u"action"_s, u"close"_s);
    drops.remove(u"delay_ms"_s);
    ASSERT_EQ(
        server
            .request(
                "POST",
                u"/_test/faults"_s,
                QJsonDocument(QJsonObject{{u"faults"_s, QJsonArray{passes, drops}}}).toJson(QJsonDocument::Compact))
            .status,
        200);

    EXPECT_FALSE(runTask(annStore.outbox().send(u"two views"_s)));
    // The first photo was delivered and left; the second and the text wait, failed, with the same ids.
    ASSERT_EQ(annStore.outbox().pendingSends().size(), 2);
    const QList<PendingChatSend> failed = annStore.outbox().pendingSends();
    for (const PendingChatSend &row : failed) {
        ASSERT_TRUE(row.isFailed());
        EXPECT_EQ(std::get<PendingChatSend::Failed>(row.state).error.message(), u"Reconnecting\u2026"_s);
    }
    EXPECT_EQ(failed.at(0).kind, u"image"_s);
    EXPECT_EQ(failed.at(1).body, u"two views"_s);
    EXPECT_EQ(stagedFiles().size(), 1) << "the first photo's file went when it was sent; the second waits";

    waitFor([&] {
        return ann.channels.signaling->isConnected();
    });
    annStore.outbox().retryFailedSend(failed.at(0).id);
    waitFor([&] {
        return annStore.outbox().pendingSends().isEmpty() && !annStore.outbox().isSending();
    });
    waitFor([&] {
        return benStore.timeline().messages().size() == 3;
    });
    test::spin(200ms);
    EXPECT_EQ(benStore.timeline().messages().size(), 3) << "nothing delivered twice";
    EXPECT_EQ(benStore.timeline().messages().last().body, u"two views"_s);
    EXPECT_TRUE(stagedFiles().isEmpty());

    // A photo left in the tray: its file goes with the store (checked when the test ends).
    ASSERT_TRUE(stageAndUpload(annStore, jpeg(QColor(90, 90, 90)), u"image"_s, u"image/jpeg"_s));
    EXPECT_EQ(stagedFiles().size(), 1);
}

} // namespace
} // namespace hv
