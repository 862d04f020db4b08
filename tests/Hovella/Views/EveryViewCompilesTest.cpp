// Every view of every QML module the app's windows load compiles: each import resolves and each type it names
// exists, so a module that the machine lacks (or that the setup script forgot) fails here rather than as a blank
// window or a button that does nothing.
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QMap>
#include <QQmlComponent>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

TEST(EveryViewCompilesTest, EachQmlFileOfEachModuleCompiles)
{
    test::UiDriver ui;
    QMap<QString, int> filesPerModule;
    QDirIterator files(u":/Hv"_s, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString module = path.section(u'/', 2, 2);
        ++filesPerModule[module];
        QQmlComponent component(&ui.engine(), QUrl(u"qrc"_s + path), QQmlComponent::PreferSynchronous);
        EXPECT_TRUE(component.isReady()) << path.toStdString() << ": " << component.errorString().toStdString();
    }
    // The modules the windows import; the application's own (Main.qml) is loaded by the launch tests.
    for (const QString &module : {u"DesignSystem"_s,
                                  u"Onboarding"_s,
                                  u"Home"_s,
                                  u"CreateHang"_s,
                                  u"PartyList"_s,
                                  u"Parties"_s,
                                  u"PartySession"_s,
                                  u"Settings"_s,
                                  u"AppViews"_s}) {
        EXPECT_GT(filesPerModule.value(module), 0) << "no views found for Hv." << module.toStdString();
    }
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

} // namespace
} // namespace hv
