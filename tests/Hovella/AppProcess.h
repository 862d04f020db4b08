#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <unistd.h>

namespace hv::test {

//! The environment of the real binary run as a desktop would start it, in `home` of its own: its own runtime, data
//! and config folders (the runtime folder made private, as the desktop's is), offscreen on the software renderer,
//! against `apiUrl`, with the app's info log on. Without a display: with one but no session bus, D-Bus would try
//! to autolaunch a bus on that display, which can stall start-up for seconds.
inline QProcessEnvironment appProcessEnvironment(const QString &home, const QString &apiUrl)
{
    QDir(home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("HOVELLA_API_URL"), apiUrl);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("hv.app.info=true"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

//! What a newly signed-in user passes between the sign-in code and the home, by objectName, in the router's order:
//! each is pressed as a user would once it shows.
inline QStringList signInGates()
{
    return {QStringLiteral("gate.contacts.source.useFolder"),
            QStringLiteral("gate.contacts.allow"),
            QStringLiteral("gate.notifications.allow"),
            QStringLiteral("onboarding.firstFriends.skip")};
}

//! Starts the app with `arguments` in `environment`, its output merged; whether it started.
inline bool startApp(QProcess &process, const QProcessEnvironment &environment, const QStringList &arguments)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(HOVELLA_BINARY), arguments);
    return process.waitForStarted(5000);
}

//! CPU time (user and system) a process has used, in seconds; none once it is gone.
inline std::optional<double> cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace hv::test
