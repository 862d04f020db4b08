#pragma once

#include "CoreModels/AppInfo.h"
#include "Features/Settings/SettingsPaneModel.h"

#include <optional>

namespace hv::settings {

//! The About pane: the app's name, the version and build it was built as ("—" for a missing value) and the
//! application id its desktop entry and logs go by.
class AboutPaneModel : public SettingsPaneModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString applicationID READ applicationID CONSTANT)

public:
    static constexpr const char *kApplicationID = "dev.hovella.app";

    explicit AboutPaneModel(std::optional<InfoDictionary> info, QObject *parent = nullptr);

    QString subtitle() const override;
    QString versionText() const;
    QString applicationID() const { return QString::fromLatin1(kApplicationID); }

private:
    std::optional<InfoDictionary> m_info;
};

} // namespace hv::settings
