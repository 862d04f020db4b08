/*
 * Gives QML the actions that reach outside the application: settings tools, the clipboard, URLs
 * and bringing a window forward. URLs and programs go through the DesktopLauncher passed to the
 * constructor, so another implementation can stand in for the real desktop; the clipboard and
 * windows are reached directly through QGuiApplication, which must exist by then.
 */
#include "DesignSystem/PlatformActions.h"

#include "DesignSystem/Logging.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace hv::design {

// The launcher is used without a check, so it must not be null.
PlatformActions::PlatformActions(std::shared_ptr<DesktopLauncher> launcher, QObject *parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
{ }

// Builds the object on the real desktop launcher. The engine becomes its parent and so deletes it
// along with itself.
PlatformActions *PlatformActions::create(QQmlEngine *qmlEngine, QJSEngine *jsEngine)
{
    Q_UNUSED(jsEngine)
    return new PlatformActions(std::make_shared<SystemDesktopLauncher>(), qmlEngine);
}

QString PlatformActions::anchor(PrivacyPane pane)
{
    switch (pane) {
    case PrivacyPane::Contacts:
        return u"Privacy_Contacts"_s;
    case PrivacyPane::Photos:
        return u"Privacy_Photos"_s;
    case PrivacyPane::Notifications:
        return u"Privacy_Notifications"_s;
    }
    return {};
}

void PlatformActions::openPrivacySettings(PrivacyPane pane)
{
    // Only notifications have tools to try; for the other panes the request is logged and dropped.
    if (pane != PrivacyPane::Notifications) {
        qCInfo(lcDesign, "the desktop has no settings pane for %s", qUtf8Printable(anchor(pane)));
        return;
    }
    // The notification settings of the desktops that have a settings tool for them, best known first.
    const std::pair<QString, QStringList> tools[] = {
        {u"gnome-control-center"_s, {u"notifications"_s}},
        {u"systemsettings"_s, {u"kcm_notifications"_s}},
        {u"xfce4-notifyd-config"_s, {}},
    };
    // The first installed tool ends the search, even if it fails to start.
    for (const auto &[program, arguments] : tools) {
        if (m_launcher->hasProgram(program)) {
            if (!m_launcher->startProgram(program, arguments)) {
                qCInfo(lcDesign, "%s did not start", qUtf8Printable(program));
            }
            return;
        }
    }
    qCInfo(lcDesign, "the desktop has no notification settings tool");
}

void PlatformActions::copyToPasteboard(const QString &text)
{
    // Clipboard mode is the explicit copy-and-paste buffer, not the mouse selection that X11 keeps
    // separately.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// An empty optional means the clipboard holds no text, which differs from holding an empty string.
std::optional<QString> PlatformActions::pasteboardString()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}

QVariant PlatformActions::pasteboardText()
{
    const auto text = pasteboardString();
    // A null pointer value reaches QML as null, whereas an invalid QVariant would arrive as
    // undefined.
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

bool PlatformActions::openURL(const QUrl &url)
{
    return m_launcher->openUrl(url);
}

void PlatformActions::openURLWithFallback(const QUrl &primary, const QUrl &fallback)
{
    // The fallback is tried only when the launcher reports failure, and its own result is not
    // passed on.
    if (!m_launcher->openUrl(primary)) {
        m_launcher->openUrl(fallback);
    }
}

void PlatformActions::activateApp()
{
    // Prefers the focused window, then the first visible top-level one; with neither, nothing
    // happens.
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    if (!window) {
        return;
    }
    // Raising changes only the stacking order, so a minimised window has to be restored first.
    if (window->windowState() & Qt::WindowMinimized) {
        window->showNormal();
    }
    window->raise();
    window->requestActivate();
}

} // namespace hv::design

#include "moc_PlatformActions.cpp"
