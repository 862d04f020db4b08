#pragma once

#include "DesignSystem/DesktopLauncher.h"

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace hv::design {

//! The few desktop calls the views make: the desktop's privacy settings, the clipboard, opening links
//! (with a fallback) and bringing the application forward. Main thread only.
class PlatformActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    //! The privacy settings a permission gate can send the user to.
    enum class PrivacyPane { Contacts, Photos, Notifications };
    Q_ENUM(PrivacyPane)

    explicit PlatformActions(std::shared_ptr<DesktopLauncher> launcher, QObject *parent = nullptr);
    static PlatformActions *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    //! The pane's anchor in the settings of the system the app first shipped on; kept as the pane's id.
    static QString anchor(PrivacyPane pane);

    //! Opens the desktop's settings for `pane` where the desktop has them (notifications, in GNOME's or
    //! KDE's settings); otherwise does nothing, as Linux desktops have no contacts or photos privacy pane
    //! for applications outside a sandbox. No result.
    Q_INVOKABLE void openPrivacySettings(hv::design::PlatformActions::PrivacyPane pane);
    //! Replaces the clipboard's contents with `text` as plain text.
    Q_INVOKABLE static void copyToPasteboard(const QString &text);
    //! The clipboard's plain text; none when it holds no text (an image only, or nothing).
    static std::optional<QString> pasteboardString();
    //! `pasteboardString` for QML: a string, or null.
    Q_INVOKABLE static QVariant pasteboardText();
    //! True when an application took the URL.
    Q_INVOKABLE bool openURL(const QUrl &url);
    //! Opens `primary`; only when that fails, opens `fallback`.
    Q_INVOKABLE void openURLWithFallback(const QUrl &primary, const QUrl &fallback);
    //! Brings the application's window to the front (as far as the window manager allows).
    Q_INVOKABLE static void activateApp();

private:
    std::shared_ptr<DesktopLauncher> m_launcher;
};

} // namespace hv::design
