#include "Features/Parties/PartyRingStates.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

RingEntryDTO entry(const UserID &user, const QString &state = u"ringing"_s)
{
    return RingEntryDTO(user, u"Someone"_s, state, QUuid::createUuid(), 1, Instant());
}

PartyDTO partyIn(const PartyID &id, std::optional<SessionID> live)
{
    PartyDTO party;
    party.id = id;
    if (live) {
        CallSessionDTO session;
        session.id = *live;
        session.partyID = id;
        party.liveSession = session;
    }
    return party;
}

// Each change says whether anything changed: the store announces exactly those.
TEST(PartyRingStatesTest, ReportsRealChangesOnly)
{
    const PartyID party(QUuid::createUuid());
    const SessionID session(QUuid::createUuid());
    const UserID ann(QUuid::createUuid());
    const UserID ben(QUuid::createUuid());
    PartyRingStates states;
    const RingEntryDTO annRinging = entry(ann);

    EXPECT_TRUE(states.record(party, QList{annRinging}, session));
    EXPECT_FALSE(states.record(party, QList{annRinging}, session)) << "the same word again";
    EXPECT_FALSE(states.reconcile(partyIn(party, session))) << "still the session they were recorded for";

    EXPECT_FALSE(states.showRinging(party, entry(ann), false)) << "a listed person keeps their entry";
    EXPECT_EQ(states.entriesOf(party), QList{annRinging});
    const RingEntryDTO again = entry(ann);
    EXPECT_TRUE(states.showRinging(party, again, true));
    EXPECT_EQ(states.entriesOf(party), QList{again}) << "replaced, not added";
    const RingEntryDTO benRinging = entry(ben);
    EXPECT_TRUE(states.showRinging(party, benRinging, false));
    EXPECT_EQ(states.entriesOf(party).size(), 2);

    EXPECT_FALSE(states.removeAttempt(party, QUuid::createUuid()));
    EXPECT_TRUE(states.removeAttempt(party, benRinging.attemptID));
    EXPECT_TRUE(states.removeAttempt(party, again.attemptID));
    EXPECT_FALSE(states.entries().contains(party)) << "the last entry gone, the party goes too";

    EXPECT_TRUE(states.record(party, QList{annRinging}, session));
    EXPECT_TRUE(states.reconcile(partyIn(party, SessionID(QUuid::createUuid())))) << "another session went live";
    EXPECT_TRUE(states.entries().isEmpty());
    EXPECT_TRUE(states.sessions().isEmpty());
    EXPECT_FALSE(states.reconcile(partyIn(party, std::nullopt)));

    EXPECT_TRUE(states.record(party, std::nullopt, session)) << "a session without entries";
    EXPECT_TRUE(states.clear());
    EXPECT_FALSE(states.clear());
    EXPECT_FALSE(states.record(party, std::nullopt, std::nullopt));
}

} // namespace
} // namespace hv
