#include "Platform/UserDefaults.h"

#include "CoreModels/SettingsFormat.h"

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

UserDefaults::UserDefaults(std::function<std::unique_ptr<QSettings>()> open)
    : m_shared(std::make_shared<Shared>(Shared{std::move(open), nullptr}))
{
    m_shared->settings = m_shared->open();
    // A save goes to a new file that replaces the old one only once it is whole and on disk (the format writes and
    // syncs it before QSettings renames it): a full disk fails the save and leaves the settings as they were, never
    // a file cut short or emptied.
    m_shared->settings->setAtomicSyncRequired(true);
}

namespace {

//! Why the text of a settings file cannot be what QSettings wrote, or none when it can be. QSettings' own parser
//! takes almost anything (it skips lines it cannot read), so a file cut short, overwritten with noise or emptied
//! would be read as fewer settings, or none, and then written over.
std::optional<QString> damageOf(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return u"it is empty"_s;
    }
    if (bytes.contains('\0')) {
        return u"it holds NUL bytes"_s;
    }
    if (!bytes.isValidUtf8()) {
        return u"it is not UTF-8 text"_s;
    }
    if (!bytes.endsWith('\n')) {
        return u"its last line is cut short"_s;
    }
    int number = 0;
    for (const QByteArray &raw : bytes.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[') ? !line.endsWith(']') : !line.contains('=')) {
            return u"line %1 is neither a section nor a setting"_s.arg(number);
        }
    }
    return std::nullopt;
}

} // namespace

UserDefaults UserDefaults::standard()
{
    return UserDefaults([] {
        return std::make_unique<QSettings>(SettingsFormat::format(), QSettings::UserScope, u"hovella"_s, u"hovella"_s);
    });
}

std::optional<UserDefaults> UserDefaults::suite(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QChar(0))) {
        return std::nullopt;
    }
    return UserDefaults([name] {
        return std::make_unique<QSettings>(SettingsFormat::format(), QSettings::UserScope, name);
    });
}

UserDefaults UserDefaults::atPath(const QString &filePath)
{
    return UserDefaults([filePath] {
        return std::make_unique<QSettings>(filePath, SettingsFormat::format());
    });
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
    std::optional<QString> damage;
    {
        QFile file(copy);
        damage = file.open(QIODevice::ReadOnly) ? damageOf(file.readAll()) : std::nullopt;
    }
    if (!damage) {
        const QSettings probe(copy, QSettings::IniFormat);
        if (probe.status() == QSettings::FormatError) {
            damage = u"it does not parse"_s;
        }
    }
    if (!damage) {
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
    qCWarning(lcSettings, "settings file %s is damaged: %s", qUtf8Printable(filePath), qUtf8Printable(*damage));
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
    return settings().value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return settings().contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    settings().setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    settings().remove(key);
}

bool UserDefaults::sync()
{
    if (m_shared->failed) {
        // QSettings keeps its first error for good, so every later save would read as failed too: a new object over
        // the same file tells this save's own outcome. The changes that could not be saved are pending in the file's
        // state, which every object over the file shares while one holds it; the new object saves them as it opens.
        std::unique_ptr<QSettings> fresh = m_shared->open();
        fresh->setAtomicSyncRequired(true);
        m_shared->settings = std::move(fresh);
    }
    settings().sync();
    m_shared->failed = settings().status() != QSettings::NoError;
    return !m_shared->failed;
}

QString UserDefaults::fileName() const
{
    return settings().fileName();
}

} // namespace hv
