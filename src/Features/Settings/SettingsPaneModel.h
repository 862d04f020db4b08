#pragma once

#include "Features/Settings/SettingsSection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace hv::settings {

//! What every pane of the settings window has: its section, title and subtitle, and the two moments it reads
//! the system's state again: when it comes on screen and when the application comes back to the front. A pane
//! is made afresh each time its section is selected and lives while it shows. Main thread only.
class SettingsPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(hv::settings::SettingsKinds::Section section READ section CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)

public:
    SettingsSection section() const { return m_section; }
    QString title() const { return settings::title(m_section); }
    virtual QString subtitle() const = 0;

    //! The pane came on screen (also when the window is shown again).
    virtual void shown() { }
    //! The application became active while the pane shows.
    virtual void activated() { }

protected:
    SettingsPaneModel(SettingsSection section, QObject *parent)
        : QObject(parent)
        , m_section(section)
    { }

private:
    SettingsSection m_section;
};

} // namespace hv::settings
