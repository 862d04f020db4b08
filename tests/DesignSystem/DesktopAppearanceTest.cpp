#include "DesignSystem/DesktopAppearance.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QSignalSpy>
#include <QThread>

#include <map>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// A settings portal as xdg-desktop-portal serves it: Read answers with the value boxed twice (as the
// portal's deprecated Read does), an unknown key is an error, and changes are broadcast.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakeSettingsPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    void preset(const QString &group, const QString &key, const QVariant &value)
    {
        const QMutexLocker lock(&m_mutex);
        m_values[{group, key}] = value;
    }

    void set(const QString &group, const QString &key, const QVariant &value)
    {
        preset(group, key, value);
        auto signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopAppearance::kPortalPath),
                                                 QString::fromLatin1(DesktopAppearance::kSettingsInterface),
                                                 u"SettingChanged"_s);
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_values.find({group, key});
        if (it == m_values.end()) {
            sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }

private:
    QDBusConnection m_bus;
    QMutex m_mutex;
    std::map<std::pair<QString, QString>, QVariant> m_values;
};

class DesktopAppearanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        serverBus = bus.connect(u"portal"_s);
        portal = std::make_unique<FakeSettingsPortal>(serverBus);
        // The reader's first reads block; the portal answers from a thread of its own, as a real one would
        // from its own process.
        portalThread.start();
        portal->moveToThread(&portalThread);
        ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(DesktopAppearance::kPortalPath),
                                             portal.get(),
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(DesktopAppearance::kPortalService)));
    }

    void TearDown() override
    {
        portalThread.quit();
        portalThread.wait();
    }

    test::PrivateDBus bus;
    QDBusConnection serverBus{QString()};
    QThread portalThread;
    std::unique_ptr<FakeSettingsPortal> portal;
};

TEST_F(DesktopAppearanceTest, ReadsThePortalAtStartAndFollowsItLive)
{
    portal->preset(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    portal->preset(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, false);
    DesktopAppearance appearance(bus.connect(u"client"_s), QProcessEnvironment());
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.reduceTransparency()); // the portal has no contrast key: the default stands

    // Signals are matched by the portal's service name, which the bus resolves to its owner shortly after.
    test::spin(std::chrono::milliseconds(200));
    QSignalSpy dark(&appearance, &DesktopAppearance::darkChanged);
    QSignalSpy transparency(&appearance, &DesktopAppearance::reduceTransparencyChanged);
    portal->set(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 2u);
    ASSERT_TRUE(test::runUntil([&] {
        return !appearance.isDark();
    }));
    portal->set(u"org.freedesktop.appearance"_s, u"contrast"_s, 1u);
    ASSERT_TRUE(test::runUntil([&] {
        return appearance.reduceTransparency();
    }));
    portal->set(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, true);
    ASSERT_TRUE(test::runUntil([&] {
        return !appearance.reduceMotion();
    }));
    EXPECT_EQ(dark.count(), 1);
    EXPECT_EQ(transparency.count(), 1);
}

TEST_F(DesktopAppearanceTest, EnvironmentWinsOverThePortal)
{
    portal->preset(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    QProcessEnvironment env;
    env.insert(u"HOVELLA_COLOR_SCHEME"_s, u"light"_s);
    DesktopAppearance appearance(bus.connect(u"client"_s), env);
    EXPECT_FALSE(appearance.isDark());
    test::spin(std::chrono::milliseconds(200));
    portal->set(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    test::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(appearance.isDark());
}

TEST(DesktopAppearanceNoPortalTest, WithoutAPortalFollowsThePaletteAndDefaults)
{
    DesktopAppearance appearance(QDBusConnection(u"never-connected"_s), QProcessEnvironment());
    EXPECT_FALSE(appearance.isDark()); // the offscreen palette is light
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.reduceTransparency());
}

} // namespace
} // namespace hv::design

#include "DesktopAppearanceTest.moc"
