#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QDBusMessage;

namespace hv {

//! The desktop's event sounds (libcanberra, opened as a module on the first sound): a sound of the desktop's sound
//! theme played by its event name, as the desktop plays its own, under the desktop's switch for event sounds and
//! on the sound server's volume for them. The switch and the theme are read from the settings portal and followed.
class EventSoundPlayer : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Playing, //!< `finished` follows
        Disabled, //!< the desktop's event sounds are off
        NotFound, //!< neither the theme nor the fallback file has the sound
        Failed, //!< no sound server, no module, or an unreadable file (logged)
    };

    explicit EventSoundPlayer(QDBusConnection bus, QObject *parent = nullptr);
    ~EventSoundPlayer() override;

    //! What a sound is to the sound server, whose rules (ducking other streams, corking music) follow it.
    enum class Role {
        Event, //!< a notice of the desktop's kind
        Phone, //!< a call's ring
    };

    //! Plays the theme's sound named `eventId` or, when the theme has no such sound, the file `fallback` (when
    //! given), marked with `eventId` and `role` for the sound server all the same. `id` names the play to `cancel`
    //! and `finished`.
    Result play(quint32 id,
                const char *eventId,
                const QString &description,
                const QString &fallback = {},
                Role role = Role::Event);
    //! Stops what was played under `id`; its `finished` says it did not complete.
    void cancel(quint32 id);

    //! Whether the desktop's event sounds are on (until the portal says otherwise, they are).
    bool enabled() const { return m_enabled; }

Q_SIGNALS:
    //! A play ended: `completed` when the whole sound was played.
    void finished(quint32 id, bool completed);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    struct Context;
    void readPortal();
    void apply(const QString &key, const QVariant &value);

    QDBusConnection m_bus;
    bool m_enabled = true;
    QString m_theme;
    std::unique_ptr<Context> m_context; // made on the first sound
};

} // namespace hv
