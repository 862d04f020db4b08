// The in-call chat over a real chat store with fake ports: another member's message counts as unread and shows
// as the toast while the chat is closed; opening it clears both and builds the panel, also when it is open already.

#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Features/PartySession/ChatSurface.h"

#include <gtest/gtest.h>

namespace hv::partysession {
namespace {

using namespace Qt::StringLiterals;

// Messages enter through the rig's signaling, pass through the store and reach the surface as they
// would in a call. The tests look only at what the surface and its panel then report.
class ChatSurfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.start();
        // The surface holds plain pointers to the rig's store and clock, so the rig has to be
        // started first and has to outlive it.
        surface =
            std::make_unique<ChatSurface>(ChatSurface::Dependencies{rig.store.get(), &rig.clock, {}, {}}, rig.viewer);
    }

    // Sends one message from Ann, who is not the viewer; the viewer's own messages would not serve
    // to test unread counts. With `photo` the kind becomes "image" and an attachment is added.
    void receive(const QString &body, bool photo = false)
    {
        ChatMessageDTO message;
        message.id = MessageID(QUuid::createUuid());
        message.partyID = rig.party;
        message.senderUserID = ann;
        message.senderDisplayName = u"Ann"_s;
        message.kind = photo ? u"image"_s : u"text"_s;
        message.body = body;
        // Revisions run 1, 2, 3 within a test, so every message is newer than the one before it
        // and none looks like a repeat.
        message.revision = ++revision;
        if (photo) {
            const AssetID asset(QUuid::createUuid());
            message.attachment = ChatAttachmentDTO{asset,
                                                   u"image"_s,
                                                   u"image/jpeg"_s,
                                                   100,
                                                   std::nullopt,
                                                   32,
                                                   32,
                                                   u"/v1/assets/"_s + asset.description() + u"/blob"_s,
                                                   u"t"_s};
        }
        rig.signaling.push({message});
        // The store takes the message in on a later turn of the event loop. Without this the
        // checks after receive() would see the old state.
        test::handleWaitingEvents();
    }

    test::FakeChatStoreRig rig;
    const UserID ann{QUuid::createUuid()};
    quint64 revision = 0;
    std::unique_ptr<ChatSurface> surface; // goes before the store
};

TEST_F(ChatSurfaceTest, UnreadMessagesAndTheToastClearWhenTheChatOpens)
{
    receive(u"Are you coming?"_s);
    receive(QString(), true);
    // Both messages count, but the toast shows the later one: the photo, with a stock preview
    // because its body is empty.
    EXPECT_EQ(surface->unread(), 2);
    ASSERT_TRUE(surface->hasToast());
    EXPECT_EQ(surface->toastSender(), u"Ann"_s);
    EXPECT_EQ(surface->toastPreview(), u"Photo"_s);
    EXPECT_EQ(surface->toastSymbol(), u"photo"_s);
    EXPECT_EQ(surface->toastLabel(), u"Ann: Photo"_s);
    // The panel exists only while the chat is open, so callers must expect null here and again
    // after closing.
    EXPECT_EQ(surface->panel(), nullptr);

    surface->setOpen(true, true);
    EXPECT_EQ(surface->unread(), 0);
    EXPECT_FALSE(surface->hasToast());
    ASSERT_NE(surface->panel(), nullptr);
    EXPECT_TRUE(surface->panel()->allowAttach());
    EXPECT_EQ(surface->panel()->messages()->count(), 2);

    // Closing drops the panel but not the store's messages. The next message is counted from zero,
    // giving 1 and not 3.
    surface->setOpen(false, true);
    EXPECT_EQ(surface->panel(), nullptr);
    receive(u"Hello?"_s);
    EXPECT_EQ(surface->unread(), 1);
    EXPECT_TRUE(surface->hasToast());
    EXPECT_EQ(surface->toastSymbol(), QString());
}

TEST_F(ChatSurfaceTest, AGuestsPanelHasNoAttachControlAndTheStoreHearsEveryOpen)
{
    surface->setOpen(true, false);
    ASSERT_NE(surface->panel(), nullptr);
    EXPECT_FALSE(surface->panel()->allowAttach());
    rig.store->timeline().attention().setPanelOpen(false); // the store alone closed, as another screen's sheet would
    receive(u"one"_s);
    EXPECT_EQ(surface->unread(), 1);
    // The surface was not told of the closing above and still takes itself for open. If setOpen
    // returned early when nothing changed, the count would stay at 1.
    surface->setOpen(true, false); // open already: still clears
    EXPECT_EQ(surface->unread(), 0);
}

TEST_F(ChatSurfaceTest, TheToastGoesAfterSixSeconds)
{
    receive(u"hi"_s);
    ASSERT_TRUE(surface->hasToast());
    // Advances by exactly the toast's time, so the toast must be gone at the limit itself and not
    // a moment later.
    rig.clock.advance(ChatAttention::toastTime);
    test::handleWaitingEvents();
    EXPECT_FALSE(surface->hasToast());
}

} // namespace
} // namespace hv::partysession
