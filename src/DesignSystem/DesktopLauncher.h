#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace hv::design {

//! The desktop facilities behind PlatformActions: opening URLs and starting the desktop's settings tools.
class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;
    //! True when a handler took the URL.
    virtual bool openUrl(const QUrl &url) = 0;
    //! Whether `program` is on the PATH.
    virtual bool hasProgram(const QString &program) = 0;
    //! Starts `program` detached with `arguments` (no shell); true when it started.
    virtual bool startProgram(const QString &program, const QStringList &arguments) = 0;
};

//! The real desktop: GIO tells whether a scheme has a handler at all (xdg-open reports success even when
//! nothing handles the URL, which would make every fallback dead), QDesktopServices opens it.
class SystemDesktopLauncher final : public DesktopLauncher
{
public:
    bool openUrl(const QUrl &url) override;
    bool hasProgram(const QString &program) override;
    bool startProgram(const QString &program, const QStringList &arguments) override;

    //! Whether the desktop has a default application for URLs of `scheme`.
    static bool hasHandlerForScheme(const QString &scheme);
};

} // namespace hv::design
