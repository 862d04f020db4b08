// The X11 screen picker window: it shows while a share waits, lists what the desktop offers, and answers the
// share with the chosen content, or with a dismissal on Cancel and Escape.
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QUuid>

#include <optional>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Runs the real X11 backend behind the QML window: a test starts a share through present(), works
// the window as a user would, and reads the backend's reply from answer.
class ScreenPickerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before backend exists. GoogleTest then doesn't run the test body,
        // so the tests and present() can use backend without a null check.
        const QByteArray display = qgetenv("HOVELLA_TEST_DISPLAY");
        if (display.isEmpty()) {
            GTEST_SKIP() << "no test display (scripts/test starts one)";
        }
        backend = std::make_unique<X11ScreenCaptureBackend>(display);
        // Set before the load, because the picker binding looks testPicker up while the window is
        // being created.
        ui.engine().rootContext()->setContextProperty(u"testPicker"_s, backend.get());
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.AppViews
ScreenPickerWindow { picker: testPicker }
)"));
        pickerWindow = qobject_cast<QWindow *>(ui.window());
    }

    // Clearing answer first means a value found later belongs to this request, which matters where
    // one test presents twice. A failed wait returns only from present(), not from the test that
    // called it.
    void present()
    {
        answer.reset();
        backend->presentPicker(QUuid::createUuid(), [this](ScreenPickerAnswer given) { answer = std::move(given); });
        ASSERT_TRUE(test::runUntil([&] { return ui.window()->isVisible(); }));
    }

    std::unique_ptr<X11ScreenCaptureBackend> backend; // outlives the window that binds to it
    test::UiDriver ui;
    QWindow *pickerWindow = nullptr;
    // Empty until the callback runs, which tells a share still waiting from one that was
    // dismissed.
    std::optional<ScreenPickerAnswer> answer;
};

TEST_F(ScreenPickerWindowTest, ShareAnswersWithTheSelectedChoiceAndHidesThePicker)
{
    present();
    const QStringList titles = backend->choiceTitles();
    ASSERT_FALSE(titles.isEmpty());
    // Choice 0 has to carry the first of the backend's titles. Nothing clicks it, so Share being
    // enabled shows that a choice is already selected when the window opens.
    QQuickItem *first = ui.item(u"app.screenPicker.choice.0"_s);
    ASSERT_TRUE(first);
    EXPECT_EQ(test::UiDriver::accessibleName(first), titles.first());
    EXPECT_TRUE(ui.item(u"app.screenPicker.share"_s)->isEnabled());

    if (const QString shots = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            ui.grab().save(shots + (dark ? u"/screen-picker-dark.png"_s : u"/screen-picker-light.png"_s));
        }
    }

    ui.click(ui.item(u"app.screenPicker.share"_s));
    // Checked without runUntil: the answer has to be there by the time click() returns.
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(std::holds_alternative<ScreenContent>(*answer));
    EXPECT_EQ(std::get<ScreenContent>(*answer).title, titles.first());
    EXPECT_FALSE(backend->isPickerActive());
    EXPECT_FALSE(ui.window()->isVisible());
    EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

TEST_F(ScreenPickerWindowTest, CancelAndEscapeDismissTheShare)
{
    present();
    ui.click(ui.item(u"app.screenPicker.cancel"_s));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<ScreenPickerCancelled>(*answer));
    EXPECT_FALSE(ui.window()->isVisible());

    // A second request on the same backend, so a cancelled picker must be able to open again.
    present();
    ui.keyClick(Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<ScreenPickerCancelled>(*answer));
    EXPECT_FALSE(backend->isPickerActive());
}

} // namespace
} // namespace hv
