#pragma once

#include "Platform/LoginItemService.h"

#include <QString>
#include <QStringList>

namespace hv {

//! The login item as an XDG autostart entry: <config home>/autostart/dev.hovella.app.desktop, which every
//! freedesktop session starts at login. Unregistering removes the entry, or hides it with "Hidden=true" when a
//! system-wide entry of the same name would otherwise still start the application.
class LinuxAutostart final : public LoginItemService
{
public:
    static constexpr auto kEntryName = "dev.hovella.app.desktop";

    //! `executable` is what the entry runs (empty: the build cannot register); `configHome` is the user's
    //! configuration directory and `systemConfigDirs` the system ones ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS).
    LinuxAutostart(QString executable, QString configHome, QStringList systemConfigDirs);
    //! This process (the AppImage when run from one) under the environment's XDG directories.
    static LinuxAutostart forCurrentProcess();

    LoginItemStatus status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    void openSettings() override;

    QString entryPath() const;

private:
    bool hasSystemEntry() const;
    std::optional<QString> writeEntry(const QByteArray &contents);

    QString m_executable;
    QString m_configHome;
    QStringList m_systemConfigDirs;
};

} // namespace hv
