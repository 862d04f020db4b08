#include "Features/Settings/AboutPaneModel.h"

using namespace Qt::StringLiterals;

namespace hv::settings {

AboutPaneModel::AboutPaneModel(std::optional<InfoDictionary> info, QObject *parent)
    : SettingsPaneModel(SettingsSection::About, parent)
    , m_info(std::move(info))
{ }

QString AboutPaneModel::subtitle() const
{
    return tr("A native desktop app for video hangs with your people.");
}

QString AboutPaneModel::versionText() const
{
    // Only text counts: a number under either key is a build fault, shown as missing.
    const QString dash = u"\u2014"_s;
    const QString version = infoString(m_info, u"CFBundleShortVersionString"_s).value_or(dash);
    const QString build = infoString(m_info, u"CFBundleVersion"_s).value_or(dash);
    return tr("Version %1 (%2)").arg(version, build);
}

} // namespace hv::settings

#include "moc_AboutPaneModel.cpp"
