#pragma once

#include <QString>

#include <exception>
#include <string>

namespace hv {

//! A file that an upload needs cannot be found, opened or read. Thrown unchanged by the uploads, not mapped
//! to APIClient::Failure, so callers can tell a local problem from a network one.
class FileError : public std::exception
{
public:
    FileError(QString filePath, QString description)
        : m_filePath(std::move(filePath))
        , m_description(std::move(description))
        , m_what(QString(m_filePath + QStringLiteral(": ") + m_description).toStdString())
    { }
    const QString &filePath() const { return m_filePath; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_filePath;
    QString m_description;
    std::string m_what;
};

} // namespace hv
