/*
 * Reads the names of the default microphone and speaker from a PulseAudio server, either once on
 * request or continuously. RouteQuery does the asynchronous read for both uses: current() runs it
 * on a private main loop and waits, while Monitor runs it on a background thread after each
 * connection and server event. Monitor passes results to routeRead(), which compares them with
 * m_tracker under m_mutex and, if a name differs, queues didChange to the object's thread. A
 * RouteQuery must outlive its requests, because libpulse holds a bare pointer to it as user data.
 */
#include "Media/SystemAudioRoutes.h"

#include "Media/Logging.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>

#include <pulse/pulseaudio.h>

namespace hv {

namespace {

// In microseconds, 3,000,000: how long current() waits for a server that stays silent.
constexpr pa_usec_t kQueryTimeout = 3 * PA_USEC_PER_SEC;

// An empty name counts as missing, so a blank device name is never shown.
QString nameOrUnavailable(const std::optional<QString> &name)
{
    return name && !name->isEmpty() ? *name : QString::fromLatin1(SystemAudioRoutes::kUnavailable);
}

// One read of the route on a connected context: the server's default names, then each device's description.
// Runs on the context's main loop; calls `done` there exactly once (unless the context goes away first).
class RouteQuery
{
public:
    RouteQuery(pa_context *context, std::function<void(SystemAudioRoute)> done)
        : m_context(context)
        , m_done(std::move(done))
    { }

    void begin()
    {
        if (auto *op = pa_context_get_server_info(m_context, &RouteQuery::serverInfo, this)) {
            // Dropping our reference does not cancel the request; the context keeps its own until
            // the reply is in.
            pa_operation_unref(op);
        } else {
            // Without an operation no callback will come, so the query has to end here or its
            // owner would wait for nothing.
            finish();
        }
    }

private:
    // Requests the source and the sink side by side and counts what is open in m_pending: 1 for
    // this function, 3 with both requests out, 2 after the release() at the end, 0 once both
    // replies have ended. A null info or a missing default name skips its request; with neither
    // request out the count goes from 1 straight to 0 and both names come out as unavailable.
    static void serverInfo(pa_context *context, const pa_server_info *info, void *userdata)
    {
        auto *self = static_cast<RouteQuery *>(userdata);
        self->m_pending = 1; // held until both requests are out
        if (info && info->default_source_name) {
            if (auto *op = pa_context_get_source_info_by_name(context,
                                                              info->default_source_name,
                                                              &RouteQuery::sourceInfo,
                                                              self)) {
                ++self->m_pending;
                pa_operation_unref(op);
            }
        }
        if (info && info->default_sink_name) {
            if (auto *op =
                    pa_context_get_sink_info_by_name(context, info->default_sink_name, &RouteQuery::sinkInfo, self)) {
                ++self->m_pending;
                pa_operation_unref(op);
            }
        }
        self->release();
    }
    // libpulse calls this with eol 0 for an entry, then a last time without one, eol being
    // positive at the end of the list and negative on an error. Only that last call may release,
    // or one request would be counted down twice.
    static void sourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<RouteQuery *>(userdata);
        if (info && info->description) {
            self->m_input = QString::fromUtf8(info->description);
        }
        if (eol != 0) {
            self->release();
        }
    }
    static void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<RouteQuery *>(userdata);
        if (info && info->description) {
            self->m_output = QString::fromUtf8(info->description);
        }
        if (eol != 0) {
            self->release();
        }
    }
    void release()
    {
        if (--m_pending == 0) {
            finish();
        }
    }
    void finish() { m_done({nameOrUnavailable(m_input), nameOrUnavailable(m_output)}); }

    pa_context *m_context;
    std::function<void(SystemAudioRoute)> m_done;
    int m_pending = 0;
    std::optional<QString> m_input;
    std::optional<QString> m_output;
};

// libpulse takes null, not an empty string, to mean the default server.
const char *serverOrNull(const QByteArray &server)
{
    return server.isEmpty() ? nullptr : server.constData();
}

} // namespace

// Watches the server on a threaded main loop of its own. Server, sink and source events each start a read of
// the route; events that arrive while a read runs are folded into one more read after it.
class SystemAudioRoutes::Monitor
{
public:
    // The loop's thread does not run until the last line, so the context can be set up here
    // without taking the loop's lock.
    explicit Monitor(SystemAudioRoutes *owner)
        : m_owner(owner)
        , m_loop(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_set_name(m_loop, "hovella.system-audio-route");
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Hovella audio route");
        pa_context_set_state_callback(m_context, &Monitor::contextState, this);
        pa_context_set_subscribe_callback(m_context, &Monitor::event, this);
        // With NOFAIL a server that is not up yet is no error: the context waits for it to appear.
        // An immediate failure is only logged, and the tracked route stays as it was.
        if (pa_context_connect(m_context, serverOrNull(owner->m_server), PA_CONTEXT_NOFAIL, nullptr) < 0) {
            qCWarning(lcAudioRoute, "sound server unreachable: %s", pa_strerror(pa_context_errno(m_context)));
        }
        pa_threaded_mainloop_start(m_loop);
    }

    // The order matters. Disconnecting needs the loop's lock while the thread runs, but stopping
    // joins that thread and must be done without the lock. Only then can no callback be using the
    // query, so it and the context can be released, and the loop last.
    ~Monitor()
    {
        pa_threaded_mainloop_lock(m_loop);
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        m_query.reset();
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

private:
    static void contextState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Monitor *>(userdata);
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            const auto mask = static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
            if (auto *op = pa_context_subscribe(context, mask, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
            // (Re)connected: the defaults may have changed while we were away.
            self->read();
        }
    }
    static void event(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        static_cast<Monitor *>(userdata)->read();
    }

    // Runs on the loop's thread, as do the callbacks that lead here, so m_query and m_dirty need
    // no lock. A non-null m_query means a read is under way: three events during it set m_dirty
    // three times but cause one further read.
    void read()
    {
        if (m_query) {
            m_dirty = true;
            return;
        }
        m_dirty = false;
        m_query = std::make_unique<RouteQuery>(m_context, [this](SystemAudioRoute route) {
            // Deleting the query inside its own callback is unsafe; it is replaced at the next read instead.
            m_owner->routeRead(route);
            // This also leaves m_query null, without which the read() below would just set m_dirty
            // again.
            m_finished = std::move(m_query);
            if (m_dirty) {
                read();
            }
        });
        m_query->begin();
    }

    SystemAudioRoutes *m_owner;
    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    std::unique_ptr<RouteQuery> m_query;
    std::unique_ptr<RouteQuery> m_finished;
    bool m_dirty = false;
};

SystemAudioRoutes::SystemAudioRoutes(QByteArray server, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
{ }

// Defined here because Monitor must be a complete type to be deleted. m_monitor is the last member
// and so is destroyed first, which ends its thread while the mutex and tracker it uses still
// exist.
SystemAudioRoutes::~SystemAudioRoutes() = default;

SystemAudioRoute SystemAudioRoutes::current() const
{
    // A short-lived connection of its own: callable from any thread, never touching the monitor's state.
    SystemAudioRoute route{nameOrUnavailable(std::nullopt), nameOrUnavailable(std::nullopt)};
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Hovella audio route");
    bool done = false;
    std::unique_ptr<RouteQuery> query;
    struct Wait
    {
        bool *done;
        std::unique_ptr<RouteQuery> *query;
        SystemAudioRoute *route;
    } wait{&done, &query, &route};
    pa_context_set_state_callback(
        context,
        [](pa_context *c, void *userdata) {
            auto *w = static_cast<Wait *>(userdata);
            const auto state = pa_context_get_state(c);
            // The query is kept in the caller's local because its replies arrive in later turns of
            // the loop, after this callback has returned.
            if (state == PA_CONTEXT_READY && !*w->query) {
                *w->query = std::make_unique<RouteQuery>(c, [w](SystemAudioRoute r) {
                    *w->route = r;
                    *w->done = true;
                });
                (*w->query)->begin();
            } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                *w->done = true;
            }
        },
        &wait);
    // NOAUTOSPAWN keeps a mere read from launching a sound server.
    if (pa_context_connect(context, serverOrNull(m_server), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // The timer sets the same flag as a finished read, so the loop below has one exit; after a
        // timeout the route still holds the unavailable names it started with.
        pa_time_event *timeout = pa_context_rttime_new(
            context,
            pa_rtclock_now() + kQueryTimeout,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                *static_cast<bool *>(userdata) = true;
            },
            &done);
        while (!done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) { }
        if (timeout) {
            pa_mainloop_get_api(loop)->time_free(timeout);
        }
        // Disconnecting can call the state callback once more, which writes through `wait`, so the
        // locals it points to must still be alive.
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return route;
}

void SystemAudioRoutes::startMonitoring()
{
    if (m_monitor) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Seeding the tracker first means the monitor's own first read announces nothing unless
        // the route changed in between.
        m_tracker.current = current();
    }
    m_monitor = std::make_unique<Monitor>(this);
}

void SystemAudioRoutes::startMonitoringInBackground()
{
    if (!m_monitor) {
        // The tracker is not seeded here and still holds the unavailable names, so the first read
        // that finds a real name counts as a change.
        m_monitor = std::make_unique<Monitor>(this);
    }
}

bool SystemAudioRoutes::isMonitoring() const
{
    return m_monitor != nullptr;
}

SystemAudioRoute SystemAudioRoutes::trackedRoute() const
{
    std::lock_guard lock(m_mutex);
    return m_tracker.current;
}

// Called on the monitor's thread. The lock covers only the comparison and the update, and is
// released before logging and posting.
void SystemAudioRoutes::routeRead(const SystemAudioRoute &route)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_tracker.update(route)) {
            return;
        }
    }
    qCInfo(lcAudioRoute,
           "audio route changed: input=%s output=%s",
           qPrintable(route.inputName),
           qPrintable(route.outputName));
    // Queued to this object's thread, and dropped if the object is gone by then. After two quick
    // changes both signals may arrive when trackedRoute() already returns the second route.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Q_EMIT didChange();
        },
        Qt::QueuedConnection);
}

} // namespace hv

#include "moc_SystemAudioRoutes.cpp"
