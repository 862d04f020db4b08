/*
 * Plays the desktop's event sounds through a library table that is loaded by the first sound. The
 * on/off switch and the theme name are requested from the portal at construction and kept current
 * by its change signal; `play` uses whatever values have arrived by then. The first `play` that
 * succeeds in opening a context keeps it for all later sounds and for `cancel`. The outcome comes
 * in two steps: `play` returns whether the sound started, and `finished` later tells how it ended.
 */
#include "Platform/EventSoundPlayer.h"

#include "CoreModels/AppModule.h"
#include "Platform/EventSoundModule_p.h"
#include "Platform/Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop"_L1;
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop"_L1;
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings"_L1;
// Where the desktop keeps its switch for event sounds and its sound theme's name.
constexpr auto kSoundGroup = "org.gnome.desktop.sound"_L1;

// Opened once per process, by the first sound, and never closed.
const HvEventSoundModule *eventSoundModule()
{
    // The static also keeps a failed result: with a null table, each later `play` returns `Failed`
    // without trying to open the module again.
    static const AppModule<HvEventSoundModule> module =
        openAppModule<HvEventSoundModule>({u"libhovella_canberra.so"_s,
                                           u"HOVELLA_CANBERRA_MODULE"_s,
                                           QStringLiteral(HV_CANBERRA_MODULE_BUILD_PATH),
                                           "hv_event_sound_module"},
                                          kHvEventSoundModuleVersion,
                                          lcEventSounds(),
                                          "event sounds cannot be played");
    return module.table;
}

// Older portals box the value of Read twice; the change signal boxes it once.
QVariant unbox(QVariant value)
{
    // Peels one layer per pass until a plain value is left. A boolean boxed twice takes two passes
    // to open and returns on the third; one that is not boxed returns at once.
    for (;;) {
        if (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = qvariant_cast<QDBusVariant>(value).variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = qvariant_cast<QDBusArgument>(value);
            // Only a boxed variant is opened here; an array or a structure is returned as it is.
            if (argument.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
                continue;
            }
        }
        return value;
    }
}

} // namespace

// Owns the library's context together with the table needed to destroy it. Null `context` means
// there is nothing to destroy, and then `api` may be null too.
struct EventSoundPlayer::Context
{
    const HvEventSoundModule *api = nullptr;
    ca_context *context = nullptr;

    ~Context()
    {
        if (context) {
            // Ends what still plays; its callbacks run before this returns.
            api->contextDestroy(context);
        }
    }

    // A property list that lives for one block. It is not copyable because the destructor frees
    // the list, and a copy would free it twice.
    struct Properties
    {
        const HvEventSoundModule *api;
        ca_proplist *list = nullptr;
        explicit Properties(const HvEventSoundModule *a)
            : api(a)
        {
            api->proplistCreate(&list);
        }
        ~Properties() { api->proplistDestroy(list); }
        Properties(const Properties &) = delete;
        Properties &operator=(const Properties &) = delete;
        void set(const char *key, const QByteArray &value) { api->proplistSets(list, key, value.constData()); }
    };
};

EventSoundPlayer::EventSoundPlayer(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (m_bus.isConnected()) {
        // Subscribed before the first read, so a change made while the reads are under way is not
        // missed.
        m_bus.connect(kPortalService,
                      kPortalPath,
                      kSettingsInterface,
                      u"SettingChanged"_s,
                      this,
                      SLOT(onSettingChanged(QDBusMessage)));
        readPortal();
    }
}

EventSoundPlayer::~EventSoundPlayer()
{
    // Done here rather than left to member destruction: the callbacks that run meanwhile still
    // post to this object, which must be whole. What they post is dropped with the object.
    m_context.reset();
}

void EventSoundPlayer::readPortal()
{
    // The two reads are independent and may be answered in either order, so each handler carries
    // its own key.
    for (const auto key : {"event-sounds"_L1, "theme-name"_L1}) {
        auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, u"Read"_s);
        message << QString(kSoundGroup) << QString(key);
        // Owned by the player, so an answer that comes after the player is gone reaches no
        // handler.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key = QString(key)] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // No portal, or no such key: the desktop's defaults (sounds on, the default theme) stand.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                apply(key, unbox(reply.arguments().constFirst()));
            }
        });
    }
}

void EventSoundPlayer::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal reports settings of other groups too. Its arguments are group, key and value.
    if (arguments.size() == 3 && arguments.at(0).toString() == kSoundGroup) {
        apply(arguments.at(1).toString(), unbox(arguments.at(2)));
    }
}

void EventSoundPlayer::apply(const QString &key, const QVariant &value)
{
    // Other keys of the group are ignored. A new value counts from the next `play`; a sound
    // already playing goes on.
    if (key == "event-sounds"_L1) {
        m_enabled = value.toBool();
    } else if (key == "theme-name"_L1) {
        m_theme = value.toString();
    }
}

EventSoundPlayer::Result
EventSoundPlayer::play(quint32 id, const char *eventId, const QString &description, const QString &fallback, Role role)
{
    // Checked before anything is loaded, so the library stays out of the process while sounds are
    // off.
    if (!m_enabled) {
        return Result::Disabled;
    }
    // Built in a local and moved to the member only once it is open. A context that fails on the
    // way is destroyed on return, and the next `play` starts afresh.
    if (!m_context) {
        auto context = std::make_unique<Context>();
        context->api = eventSoundModule();
        if (!context->api || context->api->contextCreate(&context->context) != CA_SUCCESS) {
            // Keeps the destructor from calling through `api`, which is null when the module did
            // not load.
            context->context = nullptr;
            return Result::Failed;
        }
        Context::Properties app(context->api);
        app.set(CA_PROP_APPLICATION_NAME, "Hovella");
        app.set(CA_PROP_APPLICATION_ID, "dev.hovella.app");
        app.set(CA_PROP_APPLICATION_ICON_NAME, "dev.hovella.app");
        context->api->contextChangeProps(context->context, app.list);
        if (const int opened = context->api->contextOpen(context->context); opened != CA_SUCCESS) {
            qCWarning(lcEventSounds, "no sound server for event sounds: %s", context->api->errorText(opened));
            return Result::Failed;
        }
        m_context = std::move(context);
    }
    const HvEventSoundModule *api = m_context->api;
    // Captures nothing, so it can serve as a plain C function pointer; the player comes back
    // through the last argument.
    const auto callback = [](ca_context *, uint32_t played, int error, void *player) {
        // On the sound library's own thread: the signal goes out on the player's.
        auto *self = static_cast<EventSoundPlayer *>(player);
        // `played` is the id given to `play`. Only a sound that ran to its end reports true; one
        // ended by `cancel` reports false.
        QMetaObject::invokeMethod(
            self,
            [self, played, error] {
                Q_EMIT self->finished(played, error == CA_SUCCESS);
            },
            Qt::QueuedConnection);
    };
    const auto playWith = [&](const QString &file) {
        // Built anew for each attempt and freed when the attempt returns.
        Context::Properties sound(api);
        sound.set(CA_PROP_EVENT_ID, eventId);
        sound.set(CA_PROP_EVENT_DESCRIPTION, description.toUtf8());
        // Without it the library marks every sound an event; the sound server applies its rules by this role.
        sound.set(CA_PROP_MEDIA_ROLE, role == Role::Phone ? "phone" : "event");
        // Looked up in the theme each time rather than kept in the sound server's cache under its name, which
        // would outlive a change of theme and answer for a sound the theme no longer has.
        sound.set(CA_PROP_CANBERRA_CACHE_CONTROL, "never");
        if (!m_theme.isEmpty()) {
            sound.set(CA_PROP_CANBERRA_XDG_THEME_NAME, m_theme.toUtf8());
        }
        if (!file.isEmpty()) {
            // The library takes bytes, so the path is converted to the encoding of file names.
            sound.set(CA_PROP_MEDIA_FILENAME, QFile::encodeName(file));
        }
        return api->contextPlay(m_context->context, id, sound.list, callback, this);
    };
    // Tried first without a file, so that the theme's own sound is preferred and its absence shows
    // as an error code.
    int played = playWith({});
    // Only a missing sound leads to the fallback; a disabled or failed one would not be helped by
    // a file. After a second attempt, its code alone decides the result.
    if (played == CA_ERROR_NOTFOUND && !fallback.isEmpty()) {
        played = playWith(fallback);
    }
    // `finished` follows only for a sound that was started, so a caller should wait for it only
    // after `Playing`.
    switch (played) {
    case CA_SUCCESS:
        return Result::Playing;
    case CA_ERROR_DISABLED:
        // The library can refuse as well, even when the desktop's switch read here is on.
        return Result::Disabled;
    case CA_ERROR_NOTFOUND:
        return Result::NotFound;
    default:
        qCWarning(lcEventSounds, "the event sound %s did not play: %s", eventId, api->errorText(played));
        return Result::Failed;
    }
}

void EventSoundPlayer::cancel(quint32 id)
{
    // Without a context no sound was ever started, so there is nothing to end and no reason to
    // load the library.
    if (m_context) {
        m_context->api->contextCancel(m_context->context, id);
    }
}

} // namespace hv

#include "moc_EventSoundPlayer.cpp"
