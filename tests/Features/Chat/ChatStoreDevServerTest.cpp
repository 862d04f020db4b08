// Two members' chat stores against the devserver with the real REST and signaling clients: what one sends (text,
// and a photo uploaded as an asset) reaches the other store live and the photo downloads there, a clear from one
// empties both, and a store started later loads the history over REST.

#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Features/Chat/ChatStore.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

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
        ASSERT_TRUE(server.start());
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
        test::spin(20ms);
        for (ChatMember *member : {&ann, &ben}) {
            if (member->channels.signaling) {
                runTask(member->channels.signaling->stop());
            }
        }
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
        auto store = std::make_unique<ChatStore>(
            party,
            member.id,
            *member.channels.api,
            *member.channels.features,
            [token = member.token] {
                return std::optional(token);
            },
            false,
            ChatResyncPolicy{},
            clock,
            [this](const UserID &user) -> std::optional<QString> {
                for (const ChatMember *m : {&ann, &ben}) {
                    if (m->id == user) {
                        return m->name;
                    }
                }
                return std::nullopt;
            },
            QString());
        ChatStore &opened = *store;
        stores.push_back(std::move(store));
        runs.push_back(std::make_unique<TaskHandle>());
        runs.back()->start([&opened](std::stop_token stop) {
            return opened.run(stop);
        });
        waitFor([&opened] {
            return !opened.isLoading();
        });
        return opened;
    }

    //! Sends from the composer of `store`, as the send button does.
    static void say(ChatStore &store, const QString &text)
    {
        store.setDraft(text);
        EXPECT_TRUE(runTask(store.sendDraft())) << store.sendErrorMessage().toStdString();
        EXPECT_TRUE(store.pendingSends().isEmpty());
        EXPECT_TRUE(store.draft().isEmpty());
    }

    static QStringList bodies(const ChatStore &store)
    {
        QStringList texts;
        for (const ChatMessageDTO &message : store.messages()) {
            texts.append(message.body);
        }
        return texts;
    }

    DevServer server;
    QNetworkAccessManager network;
    SystemClock clock;
    ChatMember ann;
    ChatMember ben;
    PartyID party;
    std::vector<std::unique_ptr<ChatStore>> stores;
    std::vector<std::unique_ptr<TaskHandle>> runs; // stopped before the stores go
};

TEST_F(ChatStoreDevServerTest, TwoMembersChatClearAndLoadTheHistory)
{
    ChatStore &annStore = openStore(ann);
    ChatStore &benStore = openStore(ben);
    EXPECT_FALSE(annStore.loadError());
    EXPECT_TRUE(annStore.messages().isEmpty());

    say(annStore, u"hi Ben"_s);
    waitFor([&] {
        return benStore.messages().size() == 1;
    });
    EXPECT_EQ(benStore.unread(), 1);
    ASSERT_TRUE(benStore.toast());
    EXPECT_EQ(benStore.toast()->body, u"hi Ben"_s);
    EXPECT_EQ(annStore.unread(), 0) << "one's own message is never unread";

    say(benStore, u"hi Ann"_s);
    waitFor([&] {
        return annStore.messages().size() == 2;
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
    annStore.stageData(jpeg, u"image"_s, u"image/jpeg"_s, 320, 240, std::nullopt);
    ASSERT_EQ(annStore.staged().size(), 1) << annStore.sendErrorMessage().toStdString();
    waitFor([&] {
        return !std::holds_alternative<StagedAttachment::Uploading>(annStore.staged()[0].phase);
    });
    ASSERT_TRUE(annStore.staged()[0].isReady());
    say(annStore, u"the view"_s);
    waitFor([&] {
        return benStore.messages().size() == 3;
    });
    const ChatMessageDTO received = benStore.messages().last();
    ASSERT_TRUE(received.attachment);
    EXPECT_EQ(received.body, u"the view"_s);
    runTask(benStore.loadAttachment(received));
    ASSERT_TRUE(benStore.attachmentImages().contains(received.id))
        << benStore.attachmentErrors().value(received.id).toStdString();
    EXPECT_EQ(benStore.attachmentImages().value(received.id).size(), QSize(320, 240));

    EXPECT_TRUE(runTask(benStore.clearChat())) << benStore.clearErrorMessage().toStdString();
    waitFor([&] {
        return annStore.messages().isEmpty();
    });
    EXPECT_TRUE(benStore.messages().isEmpty());
    EXPECT_EQ(annStore.clearedNotice(), u"Ben cleared the chat"_s);
    EXPECT_EQ(benStore.clearedNotice(), u"You cleared the chat"_s);
    EXPECT_EQ(annStore.unread(), 0);

    say(annStore, u"after the clear"_s);
    waitFor([&] {
        return benStore.messages().size() == 1;
    });

    // A store started now has only the history to go by.
    ChatStore &later = openStore(ben);
    EXPECT_FALSE(later.loadError());
    EXPECT_EQ(bodies(later), (QStringList{u"after the clear"_s}));
    EXPECT_EQ(later.unread(), 0) << "history is never unread";
}

} // namespace
} // namespace hv
