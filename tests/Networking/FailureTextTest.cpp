/*
 * Checks the two steps from a caught exception to the words a user reads. Failure::from sorts an
 * exception into a kind of failure, and FailureText::sentence picks the sentence for that failure
 * and the teller, the part of the app that speaks. Each test walks a table and names the row in a
 * trace, so one run reports every row that fails.
 */
#include "Async/Cancellation.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/FileError.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using hv::Failure;
using hv::FailureText;
using Teller = hv::FailureText::Teller;

namespace {

// One exception and what it must become. Holding it as an exception_ptr lets unrelated types share
// a table, even a thrown int.
struct FromCase
{
    const char *name;
    std::exception_ptr error;
    Failure expected;
    bool connectivity;
};

} // namespace

// Covers the REST, signaling and file errors beside cancellation and foreign exceptions, since all
// of them pass through the same function.
TEST(FailureTest, EveryFailureOfTheChannelsIsClassifiedOnce)
{
    using Code = hv::SignalingSocketError::Code;
    // Connectivity is expected only for "not connected" and "timeout"; a REST transport failure
    // becomes unreachable without counting as connectivity. The transport and too-large rows carry
    // the same text on purpose, so only the kind can tell them apart. The file row keeps the
    // reason and drops the path, and the thrown 42, which has no text to offer, ends as other with
    // an empty one.
    const FromCase cases[] = {
        {"cancelled", std::make_exception_ptr(hv::CancelledError()), Failure::cancelled(), false},
        {"transport",
         std::make_exception_ptr(hv::APIFailure::transport(u"the reply is larger than 16 MiB"_s)),
         Failure::unreachable(u"the reply is larger than 16 MiB"_s),
         false},
        {"reply too large",
         std::make_exception_ptr(hv::APIFailure::replyTooLarge(u"the reply is larger than 16 MiB"_s)),
         Failure::tooLarge(u"the reply is larger than 16 MiB"_s),
         false},
        {"status",
         std::make_exception_ptr(hv::APIFailure::status(409, u"stale_ring"_s)),
         Failure::status(409, u"stale_ring"_s),
         false},
        {"decoding",
         std::make_exception_ptr(hv::APIFailure::decoding(u"missing id"_s)),
         Failure::unreadable(u"missing id"_s),
         false},
        {"not connected", std::make_exception_ptr(hv::SignalingFailure::notConnected()), Failure::notConnected(), true},
        {"timeout", std::make_exception_ptr(hv::SignalingFailure::timeout()), Failure::timedOut(), true},
        {"bad reply", std::make_exception_ptr(hv::SignalingFailure::badReply()), Failure::badReply(), false},
        {"server",
         std::make_exception_ptr(hv::SignalingFailure::server(u"Party is full"_s)),
         Failure::refused(u"Party is full"_s),
         false},
        {"file",
         std::make_exception_ptr(hv::FileError(u"/tmp/a.jpg"_s, u"Permission denied"_s)),
         Failure::local(u"Permission denied"_s),
         false},
        {"std", std::make_exception_ptr(std::runtime_error("disk on fire")), Failure::other(u"disk on fire"_s), false},
        {"unknown", std::make_exception_ptr(42), Failure::other({}), false},
    };
    for (const FromCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Failure failure = Failure::from(c.error);
        EXPECT_EQ(failure, c.expected);
        // Checked apart from the kind, because a failure can be classified correctly and still be
        // wrongly taken for a lost channel.
        EXPECT_EQ(failure.isConnectivity(), c.connectivity);
    }

    // A lost or timed-out socket is the channel being down; a refused one is not.
    EXPECT_TRUE(Failure::from(std::make_exception_ptr(hv::SignalingSocketError(Code::NetworkConnectionLost, u"x"_s)))
                    .isConnectivity());
    // Here a server did answer, only badly, so the channel is not treated as down.
    EXPECT_FALSE(Failure::from(std::make_exception_ptr(hv::SignalingSocketError(Code::BadServerResponse, u"x"_s)))
                     .isConnectivity());
}

// Shows the order of precedence through rows that differ in one thing. For Parties, 409 with
// "stale_ring" gives the ring's sentence, while a bare 409 falls to the general one. A 401 with a
// code nobody knows is still told by its status.
TEST(FailureTextTest, TheFirstMatchingRowOfTheTellerDecides)
{
    struct Case
    {
        // The failure is built directly rather than from an exception, so a fault in the
        // classifying cannot show up here as a wrong sentence.
        Failure failure;
        Teller teller;
        QString sentence;
    };
    // The teller matters as much as the failure: status 500 reads "Upload failed (HTTP 500)." for
    // Upload and "Server error (500)" for Chat. A timeout speaks of the party for Games, and a
    // missing connection speaks of listening together for MusicStart. When adding a row to the
    // sentences, add one here for each teller that should differ.
    const Case cases[] = {
        // A code the table knows wins over the status it came with.
        {Failure::status(409, u"stale_ring"_s), Teller::Parties, u"That ring has already ended."_s},
        {Failure::status(401, u"unheard_of"_s), Teller::Parties, u"Your session has expired. Sign in again."_s},
        {Failure::status(502), Teller::Parties, u"The server ran into a problem. Try again in a moment."_s},
        {Failure::status(409), Teller::Parties, u"Something went wrong. Try again."_s},
        // The sign-in does not consult codes; its other statuses are named.
        {Failure::status(429, u"stale_ring"_s), Teller::SignIn, u"Too many tries. Wait a bit, then try again."_s},
        {Failure::status(418), Teller::SignIn, u"Something went wrong (HTTP 418)."_s},
        {Failure::status(500), Teller::Upload, u"Upload failed (HTTP 500)."_s},
        {Failure::status(413, u"contacts_account_full"_s),
         Teller::ContactsSync,
         u"Your address book is larger than the server keeps for one account."_s},
        {Failure::status(500), Teller::Chat, u"Server error (500)"_s},
        // The back end's refusal of a signaling request is shown as it was sent.
        {Failure::refused(u"Party is full"_s), Teller::Games, u"Party is full"_s},
        {Failure::timedOut(), Teller::Games, u"Can't reach the party right now."_s},
        {Failure::refused(u"No one is playing"_s), Teller::MusicEnd, u"No one is playing"_s},
        {Failure::notConnected(), Teller::MusicStart, u"Can't start listening together right now."_s},
        // The transport's own text stays in the log.
        {Failure::unreachable(u"connection refused"_s),
         Teller::Chat,
         u"Can't reach the server. Check your connection."_s},
        {Failure::unreachable(u"refused"_s), Teller::SignIn, u"Can't reach the server. Check your connection."_s},
        // A reply past its bound came from a server that answered.
        {Failure::tooLarge(u"the reply is larger than 16 MiB"_s),
         Teller::Chat,
         u"The server's answer was too large to load."_s},
        {Failure::other(u"disk on fire"_s), Teller::Upload, u"Something went wrong. Try again."_s},
        // A failure without words gets the general sentence, never an empty one.
        {Failure::other({}), Teller::Parties, u"Something went wrong. Try again."_s},
        {Failure::status(404), Teller::InvitePreview, u"This invite link isn't valid."_s},
        {Failure::status(410), Teller::InvitePreview, u"This invite is no longer available."_s},
    };
    for (const Case &c : cases) {
        // The expected sentence doubles as the row's name. Several rows share the general
        // sentence, so the trace alone does not always single one out.
        SCOPED_TRACE(c.sentence.toStdString());
        EXPECT_EQ(FailureText::sentence(c.failure, c.teller), c.sentence);
    }
}

TEST(FailureTextTest, EveryTellerSaysOneSentenceForAnUnreachableServerAndNeverTheTransportsText)
{
    // One meaning, one spelling: whoever tells a lost connection or an oversized reply tells it the same way.
    const Teller rest[] =
        {Teller::Parties, Teller::SignIn, Teller::Upload, Teller::ContactsSync, Teller::Chat, Teller::InvitePreview};
    // Games, MusicStart and MusicEnd are not in this list; the table above expects the first two
    // to answer a lost connection in words of their own. A teller added to the enum is not covered
    // until it is listed here.
    for (const Teller teller : rest) {
        SCOPED_TRACE(int(teller));
        // The whole sentence is compared, so the transport's "Connection refused" would fail the
        // check even if it were merely appended.
        EXPECT_EQ(FailureText::sentence(Failure::unreachable(u"Connection refused"_s), teller),
                  u"Can't reach the server. Check your connection."_s);
        // Kept apart from the unreachable case because checking the connection would not help when
        // the server did answer.
        EXPECT_EQ(FailureText::sentence(Failure::tooLarge(u"the reply is larger than 16 MiB"_s), teller),
                  u"The server's answer was too large to load."_s);
    }
}
