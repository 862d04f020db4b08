/*
 * Turns a section's raw string into the pane model on screen. Both a selection and a reopened
 * window end in showPane, which swaps the pane, announces it and only then lets it read the
 * system; makePane picks the pane class and hands it just the dependencies it needs. Selection and
 * pane can differ in one way: a cleared selection stays empty while a General pane shows.
 */
#include "Features/Settings/SettingsModel.h"

#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::settings {

SettingsModel::SettingsModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    // Made without calling shown(): the first windowShown() finds the selection on General and
    // tells this same pane, so none is built twice.
    m_pane = makePane(SettingsSection::General);
}

QVariantList SettingsModel::sections() const
{
    QVariantList list;
    for (const SettingsSection section : allSettingsSections) {
        list.append(QVariantMap{{u"raw"_s, rawValue(section)},
                                {u"title"_s, title(section)},
                                {u"symbol"_s, symbolName(section)}});
    }
    return list;
}

void SettingsModel::select(const QString &raw)
{
    const std::optional<SettingsSection> selection = sectionFromRaw(raw);
    // Two unknown strings both give none and compare equal, so clearing twice keeps the pane.
    // Going from cleared to "general" does differ, and builds a new General pane although one
    // already shows.
    if (selection == m_selection) {
        return;
    }
    showPane(selection);
}

QString SettingsModel::neighbour(const QString &raw, int step) const
{
    const std::optional<SettingsSection> from = sectionFromRaw(raw);
    const auto at =
        from ? std::find(allSettingsSections.begin(), allSettingsSections.end(), *from) : allSettingsSections.end();
    if (at == allSettingsSections.end()) {
        return rawValue(allSettingsSections.front());
    }
    const qsizetype last = qsizetype(allSettingsSections.size()) - 1;
    // The arithmetic is signed so that a step above the first row goes negative instead of
    // wrapping. With four sections last is 3: "about" with step 1 gives 4, held at 3, and
    // "general" with step -1 gives -1, held at 0.
    const qsizetype index = std::clamp<qsizetype>((at - allSettingsSections.begin()) + step, 0, last);
    return rawValue(allSettingsSections.at(std::size_t(index)));
}

void SettingsModel::windowShown()
{
    // The window keeps its pane while it is open; one opened again starts on General like a new window.
    if (m_selection != SettingsSection::General) {
        // A cleared selection comes here too, as none differs from General, so the selection reads
        // "general" again.
        showPane(SettingsSection::General);
    } else if (m_pane) {
        m_pane->shown();
    }
}

void SettingsModel::activated()
{
    if (m_pane) {
        m_pane->activated();
    }
}

void SettingsModel::showPane(std::optional<SettingsSection> selection)
{
    m_selection = selection;
    // The old pane goes after the view has let go of it; its work in flight ends with it.
    if (m_pane) {
        m_pane->deleteLater();
    }
    m_pane = makePane(selection.value_or(SettingsSection::General));
    // One signal notifies for both selection and pane, so both are set before it. shown() comes
    // after it, when directly connected listeners already have the new pane.
    Q_EMIT paneChanged();
    m_pane->shown();
}

SettingsPaneModel *SettingsModel::makePane(SettingsSection section)
{
    switch (section) {
    case SettingsSection::General:
        return new GeneralPaneModel({m_dependencies.account,
                                     m_dependencies.defaults,
                                     m_dependencies.loginItem,
                                     m_dependencies.openMainWindow,
                                     m_dependencies.photos},
                                    this);
    case SettingsSection::AudioVideo:
        return new AudioVideoPaneModel({m_dependencies.devices, m_dependencies.listening, m_dependencies.desktop},
                                       this);
    case SettingsSection::Notifications:
        return new NotificationsPaneModel({m_dependencies.notifications, m_dependencies.desktop}, this);
    case SettingsSection::About:
        return new AboutPaneModel(m_dependencies.info, this);
    }
    return nullptr;
}

} // namespace hv::settings

#include "moc_SettingsModel.cpp"
#include "moc_SettingsPaneModel.cpp"
