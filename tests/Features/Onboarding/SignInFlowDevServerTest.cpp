/*
 * Drives the sign-in flow against a real development server process, with real HTTP but a virtual
 * clock for the resend countdown. A start request leads to the code screen, a wrong code is
 * refused, and the right code, read back from the server's own test route, signs the user in. The
 * server's request log is then checked against what the screens did. The test is skipped when the
 * server binary is absent.
 */
#include "Async/VirtualClock.h"
#include "Features/Onboarding/SignInFlow.h"
#include "Networking/Rest/APIClient.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

// The sign-in screens against the development back end over loopback, as a user would go through them.
TEST(SignInFlowDevServerTest, WrongCodeThenRightCodeSignsANewUserIn)
{
    if (!test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    test::DevServer server;
    ASSERT_TRUE(server.start());
    // The API client keeps using this manager, so it is declared before the session and destroyed
    // after it.
    QNetworkAccessManager network;
    SessionController session(std::make_shared<APIClient>(server.baseUrl(), &network),
                              std::make_shared<test::InMemoryTokenVault>(), {});
    test::runTask(session.restore());
    ASSERT_EQ(session.stateKind(), SessionController::StateKind::SignedOut);
    auto clock = std::make_shared<VirtualClock>();
    SignInFlow flow(&session, clock);
    const auto idle = [&] { return test::runUntil([&] { return !session.busy(); }, 10s); };

    flow.getStarted();
    flow.editNumber(u"(555) 010-0123"_s);
    flow.sendCode();
    ASSERT_TRUE(test::runUntil([&] { return flow.step() == SignInFlow::Step::Code; }, 10s)) << flow.errorText().toStdString();
    // Only this call moves the countdown, however long the network takes: 20 - 2 = 18.
    clock->advance(2s);
    EXPECT_EQ(flow.codeEntry()->resendTitle(), u"Resend in 18s"_s);

    const auto issued = server.request("GET", u"/_test/sign-in-codes?number=5550100123&country=US"_s).json().object();
    const QString right = issued.value("latest"_L1).toObject().value("code"_L1).toString();
    ASSERT_EQ(right.size(), 6);
    // The issued code could itself be 000000, so the wrong one switches to 111111 in that case.
    const QString wrong = right == "000000"_L1 ? u"111111"_s : u"000000"_s;

    flow.codeEntry()->editCode(wrong);
    ASSERT_TRUE(idle());
    // Emptying the boxes is waited for separately, since the session going idle does not by itself
    // show that the flow has handled the failure.
    ASSERT_TRUE(test::runUntil([&] {
        return flow.codeEntry()->code().isEmpty();
    }));
    EXPECT_EQ(flow.errorText(), u"That code didn't work. Try again."_s);
    EXPECT_EQ(flow.focusedField(), OnboardingInputField::Code);

    flow.codeEntry()->editCode(right);
    ASSERT_TRUE(test::runUntil([&] { return session.stateKind() != SessionController::StateKind::SignedOut; }, 10s));
    EXPECT_FALSE(flow.hasError());
    // The server has no name yet for this number, so a correct code stops here and not at Ready.
    EXPECT_EQ(session.stateKind(), SessionController::StateKind::NeedsName);

    const QJsonArray requests =
        server.request("GET", u"/_test/requests?method=POST&path=/v1/auth/phone/*"_s).json().object().value("requests"_L1).toArray();
    QStringList seen;
    for (const auto &request : requests) {
        const QJsonObject o = request.toObject();
        seen.append(o.value("path"_L1).toString() + u' ' + QString::number(o.value("status"_L1).toInt()));
    }
    // One start and two verifies, in order: neither the wrong code nor the right one was sent
    // twice.
    EXPECT_EQ(seen, (QStringList{u"/v1/auth/phone/start 200"_s, u"/v1/auth/phone/verify 401"_s, u"/v1/auth/phone/verify 200"_s}));
    const QJsonObject start = requests.at(0).toObject().value("body"_L1).toObject();
    EXPECT_EQ(start.value("number"_L1).toString(), u"5550100123"_s);
    EXPECT_EQ(start.value("country"_L1).toString(), u"US"_s);
}

} // namespace
} // namespace hv::onboarding
