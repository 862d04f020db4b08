#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcessEnvironment>

#include <optional>

namespace hv::design {

//! The desktop's appearance preferences that the theme follows: light or dark, reduced motion and reduced
//! transparency. Read from the XDG settings portal when the session has one (and followed live), else from
//! the application palette; `HOVELLA_COLOR_SCHEME=light|dark`, `HOVELLA_REDUCE_MOTION=1` and
//! `HOVELLA_REDUCE_TRANSPARENCY=1` override the desktop (screenshots, tests). Main thread only.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";

    //! Reads the portal at once (briefly blocking, so the first frame already has the right scheme) and
    //! subscribes to its changes.
    explicit DesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
                               QObject *parent = nullptr);

    bool isDark() const { return m_dark; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool reduceTransparency() const { return m_reduceTransparency; }

    //! The desktop said so: what the portal reader calls, and what tests call to play the desktop.
    //! Ignored for a preference that the environment overrides.
    void setDesktopDark(std::optional<bool> dark);
    void setDesktopReduceMotion(bool reduce);
    void setDesktopReduceTransparency(bool reduce);

Q_SIGNALS:
    void darkChanged();
    void reduceMotionChanged();
    void reduceTransparencyChanged();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void readPortal();
    void apply(const QString &group, const QString &key, const QVariant &value);
    void setDark(bool dark);
    static bool paletteLooksDark();

    QDBusConnection m_bus;
    std::optional<bool> m_darkOverride;
    std::optional<bool> m_reduceMotionOverride;
    std::optional<bool> m_reduceTransparencyOverride;
    bool m_dark = false;
    bool m_reduceMotion = false;
    bool m_reduceTransparency = false;
};

} // namespace hv::design
