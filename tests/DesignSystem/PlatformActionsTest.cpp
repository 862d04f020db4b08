/*
 * Checks how PlatformActions opens links and settings panes and uses the clipboard, how
 * SystemDesktopLauncher refuses what it cannot open, and which bytes imageFromData accepts. The
 * fixture shares one recording launcher with the actions: a test sets the schemes and programs the
 * desktop is to have, calls an action, then reads what was asked for. Recordings pile up, so a
 * test clears them between steps. The clipboard test bypasses the launcher and works on the
 * application's own clipboard.
 */
#include "DesignSystem/PlatformActions.h"
#include "DesignSystem/PlatformMedia.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <set>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// Records what the actions asked the desktop for; `handled` decides which URLs an application takes.
class FakeDesktopLauncher final : public DesktopLauncher
{
public:
    bool openUrl(const QUrl &url) override
    {
        // Recorded before the answer is worked out, so refused URLs are kept too; the fallback
        // test relies on this to see both attempts.
        opened.push_back(url);
        return handled.contains(url.scheme());
    }
    bool hasProgram(const QString &program) override { return programs.contains(program); }
    bool startProgram(const QString &program, const QStringList &arguments) override
    {
        // Program and arguments go into one list, program first, so a whole command line can be
        // compared at once. Nothing is really started.
        started.push_back(QStringList{program} + arguments);
        return true;
    }

    std::set<QString> handled;
    std::set<QString> programs;
    std::vector<QUrl> opened;
    std::vector<QStringList> started;
};

class PlatformActionsTest : public ::testing::Test
{
protected:
    // Must stay declared before actions: members are initialised in order of declaration, and
    // actions is built from this pointer.
    std::shared_ptr<FakeDesktopLauncher> launcher = std::make_shared<FakeDesktopLauncher>();
    PlatformActions actions{launcher};
};

TEST_F(PlatformActionsTest, FallbackOpensOnlyWhenThePrimaryFails)
{
    const QUrl app(u"music://album/42"_s);
    const QUrl web(u"https://music.example/album/42"_s);
    // Both schemes have a handler here, so a second entry in opened would mean that the fallback
    // was used without need.
    launcher->handled = {u"music"_s, u"https"_s};
    actions.openURLWithFallback(app, web);
    EXPECT_EQ(launcher->opened, std::vector<QUrl>{app});

    launcher->opened.clear();
    // Now "music" is refused and "https" taken, so both URLs are expected, the primary first.
    launcher->handled = {u"https"_s};
    actions.openURLWithFallback(app, web);
    EXPECT_EQ(launcher->opened, (std::vector<QUrl>{app, web}));
    EXPECT_FALSE(actions.openURL(app));
    EXPECT_TRUE(actions.openURL(web));
}

TEST_F(PlatformActionsTest, PrivacyPanesOpenWhereTheDesktopHasThem)
{
    EXPECT_EQ(PlatformActions::anchor(PlatformActions::PrivacyPane::Contacts), u"Privacy_Contacts"_s);
    EXPECT_EQ(PlatformActions::anchor(PlatformActions::PrivacyPane::Photos), u"Privacy_Photos"_s);
    EXPECT_EQ(PlatformActions::anchor(PlatformActions::PrivacyPane::Notifications), u"Privacy_Notifications"_s);

    // Both settings programs are present. Contacts and Photos must still start nothing, and
    // Notifications must pick gnome-control-center over systemsettings.
    launcher->programs = {u"systemsettings"_s, u"gnome-control-center"_s};
    actions.openPrivacySettings(PlatformActions::PrivacyPane::Contacts);
    actions.openPrivacySettings(PlatformActions::PrivacyPane::Photos);
    EXPECT_TRUE(launcher->started.empty());
    actions.openPrivacySettings(PlatformActions::PrivacyPane::Notifications);
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0], (QStringList{u"gnome-control-center"_s, u"notifications"_s}));

    launcher->started.clear();
    launcher->programs = {u"systemsettings"_s};
    actions.openPrivacySettings(PlatformActions::PrivacyPane::Notifications);
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0], (QStringList{u"systemsettings"_s, u"kcm_notifications"_s}));

    launcher->started.clear();
    // With neither program there is nothing to start, and the action must not try a URL in its
    // place.
    launcher->programs.clear();
    actions.openPrivacySettings(PlatformActions::PrivacyPane::Notifications);
    EXPECT_TRUE(launcher->started.empty());
    EXPECT_TRUE(launcher->opened.empty());
}

TEST_F(PlatformActionsTest, PasteboardHoldsPlainTextAndHasNoneForAnImage)
{
    PlatformActions::copyToPasteboard(u"hovella://invite/i/abc"_s);
    EXPECT_EQ(PlatformActions::pasteboardString(), u"hovella://invite/i/abc"_s);
    EXPECT_EQ(PlatformActions::pasteboardText().toString(), u"hovella://invite/i/abc"_s);

    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // Setting an image replaces the whole clipboard content, so the text copied above is gone and
    // the reads must report that there is no text.
    QGuiApplication::clipboard()->setImage(image);
    EXPECT_FALSE(PlatformActions::pasteboardString().has_value());
    EXPECT_TRUE(PlatformActions::pasteboardText().isNull());

    // Empty text still counts as text: the result holds an empty string, unlike the missing value
    // an image gives.
    PlatformActions::copyToPasteboard(u""_s);
    EXPECT_EQ(PlatformActions::pasteboardString(), u""_s);
}

TEST(SystemDesktopLauncherTest, RefusesUrlsNothingHandles)
{
    SystemDesktopLauncher launcher;
    // The three refusals differ in cause: a scheme without a handler, a file that does not exist,
    // and an empty URL.
    EXPECT_FALSE(SystemDesktopLauncher::hasHandlerForScheme(u"x-hovella-test-no-handler"_s));
    EXPECT_FALSE(launcher.openUrl(QUrl(u"x-hovella-test-no-handler://anything"_s)));
    EXPECT_FALSE(launcher.openUrl(QUrl(u"file:///nonexistent/hovella/file.txt"_s)));
    EXPECT_FALSE(launcher.openUrl(QUrl()));
    // Relies on a shell named sh being found on the machine that runs the tests.
    EXPECT_TRUE(launcher.hasProgram(u"sh"_s));
    EXPECT_FALSE(launcher.hasProgram(u"hovella-no-such-program"_s));
}

TEST(PlatformMediaTest, DecodesImagesAndNothingElse)
{
    // Width and height differ, so a decoder that swapped them would fail the size check.
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));

    const auto image = imageFromData(png);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(3, 2));
    EXPECT_FALSE(imageFromData(QByteArray()).has_value());
    EXPECT_FALSE(imageFromData("hello, this is text"_ba).has_value());
    // Twenty bytes hold the 8-byte PNG signature, the 8 bytes that open the header chunk and the
    // 4-byte width, but not the height. The data still looks like a PNG at its start, so this
    // checks that a recognised format alone is not enough.
    EXPECT_FALSE(imageFromData(png.left(20)).has_value());
}

} // namespace
} // namespace hv::design
