// The views' file chooser: the desktop's through its portal where one answers, the app's own dialog in the Pictures
// folder where none does.
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "support/FakeFileChooserPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QStandardPaths>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

constexpr QByteArrayView kView = R"qml(
import QtQuick
import Hv.DesktopDialogs
Item {
    property var chosen: []
    DesktopFileDialog {
        objectName: "chooser"
        title: "Choose Photos or Videos"
        selectMultiple: true
        nameFilters: ["Photos (*.jpg *.png)"]
        onAccepted: parent.chosen = selectedFiles
    }
}
)qml";

//! Whether Qt Quick's dialogs module has its libraries in this process.
bool dialogsModuleLoaded()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6QuickDialogs2");
}

class DesktopFileDialogViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // Each test runs in a process of its own; one that follows another in the same process may find the module
        // already there.
        dialogsLoadedBefore = dialogsModuleLoaded();
        ASSERT_TRUE(bus.start());
        // The views' chooser talks to the session bus: in this process, the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    }

    test::PrivateDBus bus;
    bool dialogsLoadedBefore = false;
};

TEST_F(DesktopFileDialogViewTest, ThePortalsChooserIsAskedAndItsFilesComeBack)
{
    test::FakeFileChooserPortal portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    portal.answer = {u"file:///tmp/a.jpg"_s};
    test::UiDriver ui;
    QObject *root = ui.loadText(kView.toByteArray());
    ASSERT_NE(root, nullptr);
    QObject *chooser = ui.findObject(u"chooser"_s);
    ASSERT_TRUE(QMetaObject::invokeMethod(chooser, "open"));
    ASSERT_TRUE(test::runUntil([&] {
        return !root->property("chosen").toList().isEmpty();
    }));
    EXPECT_EQ(root->property("chosen").toList().constFirst().toUrl(), QUrl(u"file:///tmp/a.jpg"_s));
    ASSERT_EQ(portal.calls.size(), 1);
    EXPECT_EQ(portal.calls[0].title, u"Choose Photos or Videos"_s);
    // Where the app's own dialog would start: Pictures, or home where there is none.
    const QString start = chooser->property("startFolder").toUrl().toLocalFile();
    EXPECT_TRUE(start == QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                || start == QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    EXPECT_EQ(portal.calls[0].options.value(u"current_folder"_s).toByteArray(), QFile::encodeName(start) + '\0');
    // The app's own dialogs were never wanted, so neither they nor their module's libraries were loaded.
    EXPECT_EQ(chooser->property("fallbackDialog").value<QObject *>(), nullptr);
    if (!dialogsLoadedBefore) {
        EXPECT_FALSE(dialogsModuleLoaded());
    }
}

// Escape or closing the desktop's chooser is the user's cancel, for files and for a folder alike: the view says
// rejected and opens no chooser of its own after the desktop's.
TEST_F(DesktopFileDialogViewTest, ACancelledOrClosedChooserIsRejectedWithNoSecondChooser)
{
    test::FakeFileChooserPortal portal(bus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    test::UiDriver ui;
    QObject *root = ui.loadText(R"qml(
import QtQuick
import Hv.DesktopDialogs
Item {
    property int rejections: 0
    DesktopFileDialog {
        objectName: "chooser"
        onRejected: parent.rejections++
    }
}
)qml");
    ASSERT_NE(root, nullptr);
    QObject *chooser = ui.findObject(u"chooser"_s);
    int rejections = 0;
    for (const bool folder : {false, true}) {
        for (const auto ending : {test::FakeFileChooserPortal::Cancelled, test::FakeFileChooserPortal::Closed}) {
            SCOPED_TRACE(testing::Message() << "folder " << folder << " response " << int(ending));
            chooser->setProperty("selectFolder", folder);
            portal.ending = ending;
            ASSERT_TRUE(QMetaObject::invokeMethod(chooser, "open"));
            ++rejections;
            ASSERT_TRUE(test::runUntil([&] {
                return root->property("rejections").toInt() == rejections
                       || chooser->property("fallbackDialog").value<QObject *>();
            }));
            ASSERT_EQ(chooser->property("fallbackDialog").value<QObject *>(), nullptr)
                << "a chooser of the app's own opened after the desktop's";
            EXPECT_EQ(portal.calls.constLast().options.value(u"directory"_s).toBool(), folder);
        }
    }
    EXPECT_EQ(portal.calls.size(), 4);
}

TEST_F(DesktopFileDialogViewTest, WithNoPortalTheAppsOwnDialogOpensInPictures)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(QDir().mkpath(pictures));
    test::UiDriver ui;
    ASSERT_NE(ui.loadText(kView.toByteArray()), nullptr);
    QObject *chooser = ui.findObject(u"chooser"_s);
    ASSERT_TRUE(QMetaObject::invokeMethod(chooser, "open"));
    QObject *fallback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        fallback = chooser->property("fallbackDialog").value<QObject *>();
        return (fallback && fallback->property("visible").toBool()) || !ui.warnings().isEmpty();
    }));
    ASSERT_NE(fallback, nullptr) << ui.warnings().join(u"\n"_s).toStdString();
    ASSERT_TRUE(fallback->property("visible").toBool()) << ui.warnings().join(u"\n"_s).toStdString();
    EXPECT_EQ(fallback->property("currentFolder").toUrl(), QUrl::fromLocalFile(pictures));
    EXPECT_EQ(fallback->property("title").toString(), u"Choose Photos or Videos"_s);

    // The dialog's up button and its rows have names: a folder in Pictures shows as a row named after it.
    ASSERT_TRUE(QDir(pictures).mkpath(u"Trip"_s));
    const auto named = [&](const QString &name) {
        QList<QQuickItem *> pending{ui.window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            if (item->isVisible() && test::UiDriver::accessibleName(item) == name) {
                return true;
            }
            pending.append(item->childItems());
        }
        return false;
    };
    ASSERT_TRUE(test::runUntil([&] {
        return named(u"Up One Folder"_s) && named(u"Trip"_s);
    }));
    if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            ui.grab().save(dir + u"/desktop-file-dialog-fallback"_s + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
    }
}

} // namespace
} // namespace hv

#include "support/moc_FakeFileChooserPortal.cpp"
