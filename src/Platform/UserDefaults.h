#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace hv {

//! Small user preferences under dotted keys ("hovella.push.installation-id"), kept in an INI file through
//! QSettings: the application's own file under the user's configuration directory, or a named suite.
//! Copies share the same underlying settings object.
class UserDefaults
{
public:
    //! The application's defaults: <config dir>/hovella/hovella.conf.
    static UserDefaults standard();
    //! A named suite: <config dir>/<name>.conf. None for names that could leave the configuration directory
    //! or name no file (empty, ".", "..", leading dot, a path separator).
    static std::optional<UserDefaults> suite(const QString &name);
    //! Defaults kept in the given INI file (tests, tools).
    static UserDefaults atPath(const QString &filePath);

    //! Checks a settings file before anything reads it. A file that does not parse (or that QSettings could not
    //! have written: empty, cut short mid-line, holding NUL bytes, not UTF-8 text, or with a line that is neither a
    //! section nor a setting) would be read as partly or wholly empty and then written over at the next change, so
    //! it is moved aside as
    //! "<file>.damaged-<UTC time>" (the settings start afresh) and logged. Returns the new name of a damaged
    //! file; none when the file reads well or does not exist. A file that cannot be moved stays, and is logged.
    static std::optional<QString> setAsideIfDamaged(const QString &filePath);
    //! What the user is told about settings set aside as `keptAs`.
    static QString damagedFileNotice(const QString &keptAs);

    //! An invalid QVariant when the key holds no value.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    //! Writes pending changes to disk; false when the file could not be written (it is then left as it was).
    bool sync();
    QString fileName() const;

private:
    //! The settings object the copies share, and how to open it again.
    struct Shared
    {
        std::function<std::unique_ptr<QSettings>()> open;
        std::unique_ptr<QSettings> settings;
        bool failed = false;
    };

    explicit UserDefaults(std::function<std::unique_ptr<QSettings>()> open);
    QSettings &settings() const { return *m_shared->settings; }

    std::shared_ptr<Shared> m_shared;
};

} // namespace hv
