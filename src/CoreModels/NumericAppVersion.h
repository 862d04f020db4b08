#pragma once

#include "CoreModels/AppInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace hv {

//! A build of the application: a marketing version of exactly three plain numbers (1.4.2) and a build
//! number of 1 or more, totally ordered by components, then build.
class NumericAppVersion
{
public:
    //! Nothing unless the marketing version is three pieces of ASCII digits (no empty piece, no leading zero,
    //! each within the signed 64-bit range) and the build is 1 or more.
    static std::optional<NumericAppVersion> make(const QString &marketingVersion, qint64 build);

    //! The running build's version from the information values "CFBundleShortVersionString" and
    //! "CFBundleVersion" (decimal text with an optional sign); nothing when either is missing or malformed.
    static std::optional<NumericAppVersion> installed(const std::optional<InfoDictionary> &info);

    const QString &marketingVersion() const { return m_marketingVersion; }
    qint64 build() const { return m_build; }
    const QList<qint64> &components() const { return m_components; }

    bool operator==(const NumericAppVersion &) const = default;
    friend bool operator<(const NumericAppVersion &a, const NumericAppVersion &b);
    friend bool operator<=(const NumericAppVersion &a, const NumericAppVersion &b) { return !(b < a); }
    friend bool operator>(const NumericAppVersion &a, const NumericAppVersion &b) { return b < a; }
    friend bool operator>=(const NumericAppVersion &a, const NumericAppVersion &b) { return !(a < b); }

private:
    NumericAppVersion(QString marketingVersion, qint64 build, QList<qint64> components);

    QString m_marketingVersion;
    qint64 m_build = 0;
    QList<qint64> m_components;
};

//! Reads decimal text with an optional single sign into a signed 64-bit integer; nothing on anything else.
std::optional<qint64> parseDecimalInt64(QStringView text);

} // namespace hv
