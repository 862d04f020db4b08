/*
 * Tests the sign-in flow's steps, focus, errors and resend countdown with a scripted API and a
 * virtual clock. A test queues a reply in startScript or verifyScript, acts on the flow, then runs
 * the event loop until the step changes or the session is idle. The replies pass through a real
 * SessionController, so its busy state and final state are checked too. Time moves only through
 * clock->advance(), which makes the countdown values exact.
 */
#include "Async/VirtualClock.h"
#include "Features/Onboarding/SignInFlow.h"
#include "Networking/Rest/APIFailure.h"
#include "Session/SessionController.h"
#include "support/FakeIdentityAPI.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Step = SignInFlow::Step;

// A user with a name already set, so a sign-in that returns it can end in Ready.
UserDTO readyUser()
{
    return UserDTO{UserID(QUuid(u"00000000-0000-4000-8000-000000000001"_s)),
                   u"Ada"_s,
                   u"+15550100001"_s,
                   u"user"_s,
                   instantFromUnixSeconds(1700000000)};
}

class SignInFlowTest : public ::testing::Test
{
protected:
    // The order of these members matters: the session is built from api, and the flow takes the
    // session's address, so flow must come last to be destroyed first.
    std::shared_ptr<test::FakeIdentityAPI> api = std::make_shared<test::FakeIdentityAPI>();
    SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    SignInFlow flow{&session, clock};

    // Leaves exactly one call in api->calls, the start request, so a verify that follows is at
    // index 1. The reply is queued before sendCode() so that it is there when the request asks for
    // it. A failed ASSERT here ends only this helper, not the test that called it.
    void reachCodeScreen(const QString &number = u"5550100001"_s)
    {
        flow.getStarted();
        flow.editNumber(number);
        api->startScript.push({});
        flow.sendCode();
        ASSERT_TRUE(test::runUntil([&] { return flow.step() == Step::Code; }));
    }
    void waitUntilIdle()
    {
        ASSERT_TRUE(test::runUntil([&] {
            return !session.busy();
        }));
    }
};

TEST(SignInFlowFilterTest, KeepsOnlyNumberCharactersUpToTheLimit)
{
    struct Case
    {
        QString typed;
        qsizetype limit;
        QString kept;
    };
    // The limit applies to the characters kept, not to those typed: "123 456" is seven characters
    // long but loses only its space at a limit of 6. A leading country code gets no special
    // treatment, so "+1 555 010 0123" filters to eleven digits and drops the last one.
    const std::vector<Case> cases = {
        {u"(555) 010-0123"_s, 10, u"5550100123"_s},
        {u"+1 555 010 0123"_s, 10, u"1555010012"_s},
        {u"555a"_s, 10, u"555"_s},
        {u"123 456"_s, 6, u"123456"_s},
        {u"1234567"_s, 6, u"123456"_s},
        {u"١٢٣"_s, 6, u"١٢٣"_s},  // Arabic-Indic digits are decimal digits
        {u"½x"_s, 6, u"½"_s},       // a vulgar fraction has a numeric type
        {u"𝟙𝟚"_s, 1, u"𝟙"_s},       // counted in characters, not UTF-16 units
    };
    for (const Case &c : cases)
        EXPECT_EQ(SignInFlow::numericPrefix(c.typed, c.limit), c.kept) << c.typed.toStdString();
}

TEST_F(SignInFlowTest, WelcomeToPhoneToCodeMovesFocusFirst)
{
    EXPECT_EQ(flow.step(), Step::Welcome);
    // Counts Welcome to Phone and Phone to Code, hence the 2 at the end; the send with an empty
    // number must add nothing.
    QSignalSpy steps(&flow, &SignInFlow::stepChanged);
    flow.getStarted();
    EXPECT_EQ(flow.step(), Step::Phone);
    EXPECT_EQ(flow.focusedField(), OnboardingInputField::SignInPhone);
    EXPECT_FALSE(flow.canSend());

    flow.sendCode(); // empty number: nothing happens
    flow.editNumber(u"555"_s);
    EXPECT_TRUE(flow.canSend());
    api->startScript.push({});
    flow.sendCode();
    ASSERT_TRUE(test::runUntil([&] { return flow.step() == Step::Code; }));
    EXPECT_EQ(flow.focusedField(), OnboardingInputField::Code);
    // Being the first recorded call, this also shows that the send with an empty number never
    // reached the API.
    EXPECT_EQ(api->calls.value(0), u"startPhoneSignIn 555 US"_s); // sent unchanged, short as it is
    EXPECT_EQ(steps.count(), 2);
}

TEST_F(SignInFlowTest, ResendCountsDownOnTheClockAndResetsAfterAResend)
{
    reachCodeScreen();
    EXPECT_EQ(flow.codeEntry()->resendTitle(), u"Resend in 20s"_s);
    EXPECT_FALSE(flow.codeEntry()->canResend());
    // Attached while the wait is running, so the single signal expected below is the change to
    // true at zero; the ticks before and after it must not emit.
    QSignalSpy resendable(flow.codeEntry(), &SignInCodeEntry::canResendChanged);
    clock->advance(1s);
    EXPECT_EQ(flow.codeEntry()->resendTitle(), u"Resend in 19s"_s);
    clock->advance(18s);
    EXPECT_EQ(flow.codeEntry()->resendWait(), 1);
    EXPECT_FALSE(flow.codeEntry()->canResend());
    clock->advance(1s);
    EXPECT_EQ(flow.codeEntry()->resendTitle(), u"Resend code"_s);
    EXPECT_TRUE(flow.codeEntry()->canResend());
    clock->advance(5s); // stays at zero
    EXPECT_EQ(flow.codeEntry()->resendWait(), 0);
    EXPECT_EQ(resendable.count(), 1);

    // A partial code, too short to verify, is left in place to see whether the resends disturb it.
    flow.codeEntry()->editCode(u"12"_s);
    api->startScript.fail(APIFailure::status(429, u"slow down"_s));
    flow.codeEntry()->resendCode();
    waitUntilIdle();
    EXPECT_TRUE(flow.codeEntry()->canResend()); // a failed resend leaves the button enabled
    EXPECT_TRUE(flow.hasError());

    api->startScript.push({});
    flow.codeEntry()->resendCode();
    waitUntilIdle();
    // Only the successful resend restarts the wait; after the failed one it was still at zero.
    EXPECT_EQ(flow.codeEntry()->resendWait(), 20);
    EXPECT_EQ(flow.codeEntry()->code(), u"12"_s); // the code typed so far stays
    clock->advance(1s);
    EXPECT_EQ(flow.codeEntry()->resendWait(), 19);
}

TEST_F(SignInFlowTest, WrongCodeEmptiesTheBoxesAndKeepsTheWaitGoing)
{
    reachCodeScreen();
    // Three seconds are used up so that a countdown left running (17) can be told from a restarted
    // one (20).
    clock->advance(3s);
    flow.codeEntry()->editCode(u"12345"_s);
    EXPECT_FALSE(flow.codeEntry()->canVerify());
    // Five digits send nothing: the one call is still the start request.
    EXPECT_EQ(api->calls.size(), 1);
    api->verifyScript.fail(APIFailure::status(401, u"bad code"_s));
    // Focus is taken away first, so finding it on Code afterwards proves that the flow put it
    // back.
    flow.setFocusedField(OnboardingInputField::None);
    flow.codeEntry()->editCode(u"123456"_s); // the sixth digit verifies without a button
    waitUntilIdle();
    EXPECT_EQ(api->calls.value(1), u"verifyPhoneSignIn 5550100001 US 123456"_s);
    EXPECT_EQ(flow.errorText(), u"That code didn't work. Try again."_s);
    EXPECT_EQ(flow.codeEntry()->code(), QString());
    EXPECT_EQ(flow.focusedField(), OnboardingInputField::Code);
    EXPECT_EQ(flow.codeEntry()->resendWait(), 17);

    // The error stays on the phone screen until the next request; a new visit starts afresh.
    flow.differentNumber();
    EXPECT_EQ(flow.step(), Step::Phone);
    EXPECT_EQ(flow.number(), u"5550100001"_s);
    EXPECT_TRUE(flow.hasError());
    api->startScript.push({});
    flow.sendCode();
    // Reaching the code screen and the session going idle are separate conditions, so both are
    // awaited before the error and countdown are read.
    ASSERT_TRUE(test::runUntil([&] { return flow.step() == Step::Code && !session.busy(); }));
    EXPECT_FALSE(flow.hasError());
    // A fresh 20, not the 17 left over from the first visit.
    EXPECT_EQ(flow.codeEntry()->resendWait(), 20);
}

TEST_F(SignInFlowTest, ABadNumbersMessageLeavesOnceTheNumberChanges)
{
    flow.getStarted();
    flow.editNumber(u"555"_s);
    api->startScript.fail(APIFailure::status(400, u"bad number"_s));
    flow.sendCode();
    waitUntilIdle();
    ASSERT_TRUE(flow.hasError());
    EXPECT_EQ(flow.step(), Step::Phone);
    // Attached once the error is showing, so the count of 1 covers only its removal: the edit that
    // filters to the same number must not emit.
    QSignalSpy errorChanges(&flow, &SignInFlow::errorChanged);
    flow.editNumber(u"555a"_s); // filtered to the same number: still the number the message is about
    EXPECT_TRUE(flow.hasError());
    flow.editNumber(u"5550"_s);
    EXPECT_FALSE(flow.hasError());
    EXPECT_EQ(flow.errorText(), QString());
    EXPECT_EQ(errorChanges.count(), 1);
    api->startScript.push({});
    flow.editNumber(u"5550100001"_s);
    flow.sendCode();
    ASSERT_TRUE(test::runUntil([&] {
        return flow.step() == Step::Code;
    }));
    EXPECT_FALSE(flow.hasError());
}

TEST_F(SignInFlowTest, PastedCodeIsReducedAndVerifiedAndSignsIn)
{
    reachCodeScreen();
    api->verifyScript.push(SessionDTO{u"tok"_s, instantFromUnixSeconds(1800000000), readyUser()});
    // The space is dropped first, giving 1234567, and the cut to six leaves 123456. That full
    // length triggers the verify with no further call.
    flow.codeEntry()->editCode(u"123 4567"_s);
    EXPECT_EQ(flow.codeEntry()->code(), u"123456"_s);
    waitUntilIdle();
    EXPECT_EQ(session.stateKind(), SessionController::StateKind::Ready);
    // Reducing the pasted text must not verify a second time.
    EXPECT_EQ(api->calls.filter(u"verifyPhoneSignIn"_s).size(), 1);
}

TEST_F(SignInFlowTest, BusyDisablesTheButtonsButNotTheFields)
{
    flow.getStarted();
    flow.editNumber(u"5550100001"_s);
    // Keeps the reply back until releaseNext(), so that the busy state lasts long enough to be
    // examined.
    api->hold = true;
    api->startScript.push({});
    // Attached after the number is typed, so it sees two changes: off when the request starts and
    // on again when it ends. The edit made in between must add none.
    QSignalSpy sendable(&flow, &SignInFlow::canSendChanged);
    flow.sendCode();
    ASSERT_TRUE(test::runUntil([&] { return flow.busy(); }));
    EXPECT_FALSE(flow.canSend());
    EXPECT_FALSE(flow.canGoBack());
    // One digit shorter than the number being sent, to show that typing is still accepted during
    // the request.
    flow.editNumber(u"555010000"_s);
    EXPECT_EQ(flow.number(), u"555010000"_s);
    api->releaseNext();
    ASSERT_TRUE(test::runUntil([&] { return flow.step() == Step::Code; }));
    EXPECT_EQ(sendable.count(), 2);
}

} // namespace
} // namespace hv::onboarding
