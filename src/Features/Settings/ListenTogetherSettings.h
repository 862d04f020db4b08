#pragma once

#include "Features/Settings/SettingsPorts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace hv::settings {

//! The Audio & Video pane's Listen Together section: the music service of shared listening (locked while a
//! listening session holds one), whether it is connected, the one button that connects or disconnects it, and
//! the last error it gave. It follows the music service as it changes. Main thread only.
class ListenTogetherSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Audio & Video pane")
    Q_PROPERTY(QStringList providerNames READ providerNames CONSTANT)
    Q_PROPERTY(int providerIndex READ providerIndex NOTIFY changed)
    Q_PROPERTY(bool providerLocked READ providerLocked NOTIFY changed)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY changed)
    Q_PROPERTY(bool connected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    //! `listening` must outlive the section.
    explicit ListenTogetherSettings(SettingsListening *listening, QObject *parent = nullptr);

    QStringList providerNames() const;
    int providerIndex() const { return m_state.providerIndex; }
    bool providerLocked() const { return m_state.locked; }
    QString connectionText() const { return m_state.connectionText; }
    bool isConnected() const { return m_state.connected; }
    bool isBusy() const { return m_state.busy; }
    QString actionText() const { return m_state.actionText; }
    QString error() const { return m_state.error; }

    Q_INVOKABLE void chooseProvider(int index);
    //! Connect or Disconnect, whichever the button shows.
    Q_INVOKABLE void toggleConnection();

Q_SIGNALS:
    void changed();

private:
    struct State
    {
        int providerIndex = 0;
        bool locked = false;
        QString connectionText;
        bool connected = false;
        bool busy = false;
        QString actionText;
        QString error;

        bool operator==(const State &) const = default;
    };

    void read();

    SettingsListening *m_listening;
    State m_state;
};

} // namespace hv::settings
