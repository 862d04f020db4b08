#pragma once

#include "Session/DataVault.h"

#include <QString>

namespace hv {

//! A blob in a file of the user's application data, readable by its owner only.
class FileDataVault final : public DataVault
{
public:
    //! The file is <base>/Hovella/<fileName>, the name unchanged; creating the vault creates the folder.
    explicit FileDataVault(const QString &fileName, const QString &baseDirectory = defaultBaseDirectory());

    std::optional<QByteArray> load() override;
    void save(const QByteArray &blob) override;
    void clear() override;

    const QString &path() const { return m_path; }
    static QString defaultBaseDirectory();

private:
    QString m_path;
};

} // namespace hv
