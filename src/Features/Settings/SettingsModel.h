#pragma once

#include "Features/Settings/AboutPaneModel.h"
#include "Features/Settings/AudioVideoPaneModel.h"
#include "Features/Settings/GeneralPaneModel.h"
#include "Features/Settings/NotificationsPaneModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace hv::settings {

//! The settings window: a sidebar of the four sections and the pane of the selected one. Every change of the
//! selection makes a fresh pane (its view state starts over and it reads the system again); clearing the
//! selection shows General. The window tells it when it is shown and when the app comes to the front, and the
//! pane on screen reads the system's state again then; nothing polls. Main thread only.
class SettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    //! The selected section's raw value; empty when the selection was cleared.
    Q_PROPERTY(QString selection READ selection NOTIFY paneChanged)
    Q_PROPERTY(hv::settings::SettingsPaneModel *pane READ pane NOTIFY paneChanged)

public:
    struct Dependencies
    {
        SettingsAccount *account = nullptr;
        SettingsDevices *devices = nullptr;
        SettingsListening *listening = nullptr;
        UserDefaults defaults;
        LoginItemService *loginItem = nullptr;
        std::function<void()> openMainWindow;
        SettingsNotifications notifications;
        SettingsDesktop desktop;
        std::optional<InfoDictionary> info;
        SettingsPhotos photos;
    };

    explicit SettingsModel(Dependencies dependencies, QObject *parent = nullptr);

    QVariantList sections() const;
    QString selection() const { return m_selection ? rawValue(*m_selection) : QString(); }
    std::optional<SettingsSection> selectedSection() const { return m_selection; }
    SettingsPaneModel *pane() const { return m_pane; }

    //! Selects the section of that raw value; anything else clears the selection.
    Q_INVOKABLE void select(const QString &raw);
    //! The section `step` rows above (negative) or below `raw` in the sidebar, held at its ends; the first section
    //! for an unknown one. The sidebar's Up and Down keys move through it.
    Q_INVOKABLE QString neighbour(const QString &raw, int step) const;
    //! The window was shown: back to General, as a newly opened window starts, or the pane reads again.
    Q_INVOKABLE void windowShown();
    //! The application became active.
    Q_INVOKABLE void activated();

Q_SIGNALS:
    void paneChanged();

private:
    void showPane(std::optional<SettingsSection> selection);
    SettingsPaneModel *makePane(SettingsSection section);

    Dependencies m_dependencies;
    std::optional<SettingsSection> m_selection = SettingsSection::General;
    QPointer<SettingsPaneModel> m_pane;
};

} // namespace hv::settings
