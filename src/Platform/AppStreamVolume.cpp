/*
 * Reads and changes the volume or mute state of another application's playback streams on a
 * PulseAudio server, leaving the system volume alone. Each public call copies what it needs,
 * starts a short-lived worker thread and awaits its answer. The worker opens its own connection,
 * lists the streams whose properties match the application name, works on them one by one and
 * disconnects. Connecting, listing and changing all draw on a single deadline, so later steps get
 * only the time left over.
 */
#include "Platform/AppStreamVolume.h"

#include "Async/OneShot.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

namespace hv {

namespace {

Q_LOGGING_CATEGORY(lcStreamVolume, "dev.hovella.app.music", QtInfoMsg)

using SteadyClock = std::chrono::steady_clock;

struct PulseStream
{
    uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
};

// One connection to the server, driven on the calling (worker) thread until the deadline.
class PulseSession
{
public:
    // Blocks until the connection is ready, has failed or runs out of time, so `isReady` must be
    // checked before any request is made.
    PulseSession(const QByteArray &server, SteadyClock::time_point deadline)
        : m_loop(pa_mainloop_new())
        , m_deadline(deadline)
    {
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Hovella music volume");
        // An empty server name becomes null, which selects PulseAudio's default server. The flag
        // keeps the library from starting a server when none is running.
        if (pa_context_connect(m_context,
                               server.isEmpty() ? nullptr : server.constData(),
                               PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0) {
            return;
        }
        iterateUntil([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            // A failed or closed connection ends the wait too, which is why readiness is read from
            // the state afterwards and not from the wait's result.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        m_ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }
    ~PulseSession()
    {
        // Also runs after a failed connect. The context goes before the loop, whose API it was
        // built on.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_mainloop_free(m_loop);
    }
    PulseSession(const PulseSession &) = delete;
    PulseSession &operator=(const PulseSession &) = delete;

    bool isReady() const { return m_ready; }
    pa_context *context() const { return m_context; }

    //! Runs the loop until `done` or the deadline; false on the deadline or a lost connection.
    bool iterateUntil(const std::function<bool()> &done)
    {
        // The condition is tested before the clock, so work that completes just as time runs out
        // still counts as done.
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - SteadyClock::now());
            if (left.count() <= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                return false;
            }
            // The poll sleeps for at most 100,000 µs (0.1 seconds) or the time left, if shorter,
            // so the deadline and the connection are checked regularly even when the server is
            // silent.
            if (pa_mainloop_prepare(m_loop, int(std::min<long long>(left.count(), 100000))) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
                return false;
            }
        }
        return true;
    }

    //! Waits for an operation to finish; false when it could not start or did not finish in time.
    bool await(pa_operation *operation)
    {
        if (!operation) {
            return false;
        }
        const bool finished = iterateUntil([operation] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        if (!finished) {
            // Cancelling keeps the callback from running later, when the caller's local variable
            // it writes to would be gone.
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
        return finished;
    }

private:
    pa_mainloop *m_loop;
    pa_context *m_context = nullptr;
    SteadyClock::time_point m_deadline;
    bool m_ready = false;
};

// The whole value must match apart from case: "Player" matches "player" but not "player-helper".
// Streams lacking one property can still match by the other.
bool belongsTo(const pa_sink_input_info *info, const QByteArray &name)
{
    for (const char *key : {PA_PROP_APPLICATION_PROCESS_BINARY, PA_PROP_APPLICATION_NAME}) {
        const char *value = pa_proplist_gets(info->proplist, key);
        if (value && QByteArray(value).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<PulseStream> applicationStreams(PulseSession &session, const QByteArray &name)
{
    struct Listing
    {
        QByteArray name;
        std::vector<PulseStream> streams;
    } listing{name, {}};
    auto *operation = pa_context_get_sink_input_info_list(
        session.context(),
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *listing = static_cast<Listing *>(userdata);
            // The callback runs once per stream with `eol` at 0, then once more without an info to
            // mark the end or a failure.
            if (eol == 0 && info && belongsTo(info, listing->name)) {
                listing->streams.push_back({info->index, info->volume});
            }
        },
        &listing);
    // A listing that did not finish is dropped whole, so callers see it as an application without
    // streams.
    if (!session.await(operation)) {
        return {};
    }
    return listing.streams;
}

// Completion and success are separate: an operation can finish although the server refused it, so
// this flag is checked besides the wait.
void succeeded(pa_context *, int success, void *userdata)
{
    *static_cast<bool *>(userdata) = success != 0;
}

// Runs `work` with a ready session on a thread of its own and hands its result back to the awaiting thread.
template <typename R>
QCoro::Task<R>
onPulseThread(QByteArray server, std::chrono::milliseconds timeout, R failed, std::function<R(PulseSession &)> work)
{
    OneShot<R> result;
    std::thread([&result, server, timeout, failed, work]() mutable {
        PulseSession session(server, SteadyClock::now() + timeout);
        // `failed` stands in for the result when no connection was made, so the awaiting caller is
        // resumed in that case too.
        result.resolve(session.isReady() ? work(session) : failed);
    }).detach();
    // The worker keeps to its deadline, so this wait always ends, and the frame holding `result` outlives it.
    auto waiting = result.wait(std::stop_token());
    R value = co_await waiting;
    co_return value;
}

} // namespace

PulseStreamVolume::PulseStreamVolume(QString applicationName, QByteArray server, std::chrono::milliseconds timeout)
    : m_applicationName(std::move(applicationName))
    , m_server(std::move(server))
    , m_timeout(timeout)
{ }

QCoro::Task<std::optional<int>> PulseStreamVolume::volumePercent()
{
    const QByteArray name = m_applicationName.toUtf8();
    auto reading = onPulseThread<std::optional<int>>(m_server,
                                                     m_timeout,
                                                     std::nullopt,
                                                     [name](PulseSession &session) -> std::optional<int> {
                                                         const auto streams = applicationStreams(session, name);
                                                         if (streams.empty()) {
                                                             return std::nullopt;
                                                         }
                                                         double sum = 0;
                                                         for (const PulseStream &stream : streams) {
                                                             // The channels of a stream are averaged first, then
                                                             // the streams: two streams at 50% and 100% give 75.
                                                             // Amplified streams can take the result above 100.
                                                             sum += double(pa_cvolume_avg(&stream.volume)) * 100.0
                                                                    / double(PA_VOLUME_NORM);
                                                         }
                                                         return int(std::lround(sum / double(streams.size())));
                                                     });
    const std::optional<int> percent = co_await reading;
    // Also the outcome when the server could not be reached or the listing ran out of time.
    if (!percent) {
        // The reading outlives this object when it goes meanwhile (at quit): only what the call copied is used.
        qCInfo(lcStreamVolume, "no sound stream of %s", name.constData());
    }
    co_return percent;
}

QCoro::Task<bool> PulseStreamVolume::setVolumePercent(int percent)
{
    const QByteArray name = m_applicationName.toUtf8();
    // Keeps a request from amplifying beyond the normal level or going below silence: 130 becomes
    // 100 and -5 becomes 0.
    const int clamped = std::clamp(percent, 0, 100);
    auto setting = onPulseThread<bool>(m_server, m_timeout, false, [name, clamped](PulseSession &session) {
        bool any = false;
        for (PulseStream stream : applicationStreams(session, name)) {
            // All channels get the same level, and the channel count is kept from the stream. With
            // PA_VOLUME_NORM at 65,536, 30% is 19,660.8, rounded to 19,661, which reads back as
            // 30.
            pa_cvolume_set(&stream.volume,
                           stream.volume.channels,
                           pa_volume_t(std::lround(double(PA_VOLUME_NORM) * clamped / 100.0)));
            bool ok = false;
            if (session.await(
                    pa_context_set_sink_input_volume(session.context(), stream.index, &stream.volume, &succeeded, &ok))
                && ok) {
                // One changed stream is enough for true; a stream that refuses does not stop the
                // others. With no matching stream the answer is false.
                any = true;
            }
        }
        return any;
    });
    const bool done = co_await setting;
    co_return done;
}

QCoro::Task<bool> PulseStreamVolume::setMuted(bool muted)
{
    const QByteArray name = m_applicationName.toUtf8();
    auto setting = onPulseThread<bool>(m_server, m_timeout, false, [name, muted](PulseSession &session) {
        bool any = false;
        for (const PulseStream &stream : applicationStreams(session, name)) {
            bool ok = false;
            // Mute is a switch apart from the volume, so unmuting brings back the level the stream
            // had. The streams are handled in turn, each waiting for the server's answer before
            // the next.
            if (session.await(
                    pa_context_set_sink_input_mute(session.context(), stream.index, muted ? 1 : 0, &succeeded, &ok))
                && ok) {
                any = true;
            }
        }
        return any;
    });
    const bool done = co_await setting;
    co_return done;
}

} // namespace hv
