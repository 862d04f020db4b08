#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

Q_LOGGING_CATEGORY(lcSettings, "dev.hovella.app.settings", QtInfoMsg)

namespace hv {

using namespace Qt::StringLiterals;

UserDefaults::UserDefaults(std::shared_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{ }

UserDefaults UserDefaults::standard()
{
    return UserDefaults(
        std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope, u"hovella"_s, u"hovella"_s));
}

std::optional<UserDefaults> UserDefaults::suite(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QChar(0))) {
        return std::nullopt;
    }
    return UserDefaults(std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name));
}

UserDefaults UserDefaults::atPath(const QString &filePath)
{
    return UserDefaults(std::make_shared<QSettings>(filePath, QSettings::IniFormat));
}

std::optional<QString> UserDefaults::setAsideIfDamaged(const QString &filePath)
{
    if (!QFileInfo::exists(filePath)) {
        return std::nullopt;
    }
    // The probe reads a copy: QSettings keeps each file it has read parsed in a process-wide cache and tells a
    // parse error only to the instance that read it first, so a probe of the file itself could miss it.
    const QTemporaryDir scratch;
    const QString copy = scratch.filePath(u"probe.conf"_s);
    if (!scratch.isValid() || !QFile::copy(filePath, copy)) {
        qCWarning(lcSettings, "settings file %s could not be checked", qUtf8Printable(filePath));
        return std::nullopt;
    }
    QSettings::Status status = QSettings::NoError;
    {
        const QSettings probe(copy, QSettings::IniFormat);
        status = probe.status();
    }
    if (status != QSettings::FormatError) {
        return std::nullopt;
    }
    const QString keptAs =
        filePath + u".damaged-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    if (!QFile::rename(filePath, keptAs)) {
        qCWarning(lcSettings,
                  "settings file %s does not parse and could not be moved aside; it may be overwritten",
                  qUtf8Printable(filePath));
        return std::nullopt;
    }
    qCWarning(lcSettings,
              "settings file %s does not parse; kept as %s, settings start afresh",
              qUtf8Printable(filePath),
              qUtf8Printable(keptAs));
    return keptAs;
}

QString UserDefaults::damagedFileNotice(const QString &keptAs)
{
    return QCoreApplication::translate("hv::UserDefaults",
                                       "Your settings file was damaged, so Hovella started with fresh settings. "
                                       "The damaged file was kept as %1.")
        .arg(keptAs);
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_settings->value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
}

bool UserDefaults::sync()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString UserDefaults::fileName() const
{
    return m_settings->fileName();
}

} // namespace hv
