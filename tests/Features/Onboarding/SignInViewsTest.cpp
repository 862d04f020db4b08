/*
 * Renders the onboarding QML offscreen around a SignInFlow whose identity API, token vault and
 * clock are test doubles, then drives it with clicks and keys and checks what the screens show.
 * Answers are pushed to the API before the input that leads to the request. Focus and step changes
 * arrive through the event loop, so the tests pump it until a condition holds before they go on.
 * Teardown then fails a test whose screens gave warnings or lacked symbols.
 */
#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Onboarding/SignInFlow.h"
#include "Networking/Rest/APIFailure.h"
#include "Session/SessionController.h"
#include "support/FakeIdentityAPI.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Step = SignInFlow::Step;

// The sign-in screens rendered offscreen, driven through their objectNames.
class SignInViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Restored before the view loads, so the first screen does not depend on when a restore
        // finishes.
        test::runTask(session.restore());
        // Must come before loadText: the QML binds flow to testFlow while it loads, and an unknown
        // name there is a reference error.
        ui.engine().rootContext()->setContextProperty(u"testFlow"_s, &flow);
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.Onboarding
OnboardingView { flow: testFlow }
)",
                                {520, 560}));
    }
    void TearDown() override
    {
        // Checked last, so it covers whatever the test brought on screen, in both appearances
        // where shoot was called.
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR), and the window background checked.
    void shoot(const QString &screen)
    {
        // The grab and the background check run even with no directory set; saving alone depends
        // on the variable.
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            // Samples a small patch near the top-left corner, so a screen that draws something
            // there fails this check.
            EXPECT_TRUE(test::UiDriver::regionMatches(image, {4, 4, 8, 8}, ui.theme()->windowBackground(), 2))
                << screen.toStdString() << (dark ? " dark" : " light");
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + screen + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Ends the forced appearance, or the rest of the test would go on in dark.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    bool waitUntilIdle()
    {
        // Already true when no request has started, so call it after the input that starts one.
        // False means runUntil gave up.
        return test::runUntil([&] { return !session.busy(); });
    }

    // The order counts: flow points at session and takes the clock, so both come before it, and ui
    // comes last so that the QML is destroyed while the flow it binds to still exists.
    std::shared_ptr<test::FakeIdentityAPI> api = std::make_shared<test::FakeIdentityAPI>();
    SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    SignInFlow flow{&session, clock};
    test::UiDriver ui;
};

TEST_F(SignInViewsTest, TypingThroughTheScreensDrivesTheFlow)
{
    EXPECT_EQ(ui.item(u"onboarding.welcome.bubble0"_s)->z(), 0);
    EXPECT_LT(ui.item(u"onboarding.welcome.bubble1"_s)->z(), 0); // the leftmost bubble lies on top
    EXPECT_EQ(ui.item(u"onboarding.welcome.bubble4"_s)->scale(), 1.0);
    shoot(u"signin-welcome"_s);

    ui.click(ui.item(u"onboarding.continue"_s));
    ASSERT_EQ(flow.step(), Step::Phone);
    QQuickItem *field = ui.item(u"onboarding.auth.phone.field"_s);
    // Keys go to the focused item, so typing before the focus has arrived would miss the field.
    ASSERT_TRUE(test::runUntil([&] { return field->hasActiveFocus(); }));
    EXPECT_FALSE(ui.item(u"onboarding.auth.phone.continue"_s)->isEnabled());
    // Letters and punctuation are dropped and ten digits kept: the input holds eleven, 5550100123
    // and a final 9, and that 9 is lost.
    ui.typeText(u"(555) 01a0-0123 9"_s);
    EXPECT_EQ(field->property("text").toString(), u"5550100123"_s);
    EXPECT_TRUE(ui.item(u"onboarding.auth.phone.continue"_s)->isEnabled());
    EXPECT_FALSE(ui.find(u"onboarding.error"_s)->isVisible());
    shoot(u"signin-phone"_s);

    api->startScript.push({});
    ui.keyClick(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return flow.step() == Step::Code; }));
    QQuickItem *codeField = ui.item(u"onboarding.auth.code.field"_s);
    ASSERT_TRUE(test::runUntil([&] { return codeField->hasActiveFocus(); }));
    // No real time passes: 4 s of a 20 s wait leave the 16 s in the label.
    clock->advance(4s);
    EXPECT_EQ(ui.item(u"onboarding.auth.code.resend"_s)->property("text").toString(), u"Resend in 16s"_s);
    EXPECT_FALSE(ui.item(u"onboarding.auth.code.resend"_s)->isEnabled());
    ui.typeText(u"123"_s);
    // Boxes count from 0, so box1 shows the second digit of 123; the text is read from the box's
    // first descendant item.
    EXPECT_EQ(ui.item(u"onboarding.auth.code.box1"_s)->findChildren<QQuickItem *>().value(0)->property("text"),
              u"2"_s);
    // A screen reader finds one field where the boxes are, holding the code, and no empty texts.
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(codeField);
    EXPECT_EQ(reader->role(), QAccessible::EditableText);
    EXPECT_EQ(reader->text(QAccessible::Name), u"Code"_s);
    EXPECT_EQ(reader->text(QAccessible::Value), u"123"_s);
    // 276 for the boxes and 40 for the gaps: 316 wide.
    EXPECT_EQ(reader->rect().size(), QSize(6 * 46 + 5 * 8, 56)); // the six boxes and their gaps
    for (QAccessibleInterface *node : ui.accessibleNodes()) {
        EXPECT_FALSE(node->role() == QAccessible::StaticText && node->text(QAccessible::Name).isEmpty())
            << "an empty text at " << node->rect().x() << "," << node->rect().y();
    }
    shoot(u"signin-code"_s);

    api->verifyScript.fail(APIFailure::status(401, u"bad"_s));
    // The sixth digit sends the code by itself, with no key or click after it, so the 401 has to
    // be queued by now.
    ui.typeText(u"456"_s);
    ASSERT_TRUE(waitUntilIdle());
    // Idle speaks for the session, not for the flow, so the clearing of the code is awaited on its
    // own before the field is read.
    ASSERT_TRUE(test::runUntil([&] {
        return flow.codeEntry()->code().isEmpty();
    }));
    EXPECT_EQ(codeField->property("text").toString(), QString());
    QQuickItem *error = ui.item(u"onboarding.error"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(), u"That code didn't work. Try again."_s);
    EXPECT_TRUE(codeField->hasActiveFocus());
    shoot(u"signin-code-error"_s);
}

TEST_F(SignInViewsTest, TheWelcomeSaysWhyASessionEndedWithoutTheUser)
{
    QQuickItem *notice = ui.item(u"onboarding.welcome.sessionEnded"_s);
    EXPECT_FALSE(notice->isVisible());
    const UserDTO ada{UserID(QUuid::createUuid()), u"Ada"_s, u"+15550100001"_s, u"user"_s, instantFromUnixSeconds(0)};
    // The token is the one endRejectedSession names below, so it is the current session that gets
    // ended.
    api->devScript.push(SessionDTO{u"tok"_s, instantFromUnixSeconds(1800000000), ada});
    test::runTask(session.signInDev(u"Ada"_s));
    test::runTask(session.endRejectedSession(u"tok"_s));
    ASSERT_EQ(session.stateKind(), SessionController::StateKind::SignedOut);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("text").toString(), SessionController::sessionEndedNotice());
    EXPECT_EQ(ui.accessibleName(notice), SessionController::sessionEndedNotice());
    shoot(u"signin-welcome-session-ended"_s);
}

} // namespace
} // namespace hv::onboarding
