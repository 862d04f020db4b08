#include "Platform/UserDefaults.h"

#include <QSettings>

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
