/*
 * Turns delivered payloads into uploads with a repeatable id and posts them through a sink, one at
 * a time. Configuring decides whether deliveries are accepted and raises a generation number; a
 * delivery queues its uploads under the mutex and, when no worker is registered, starts one on the
 * object's own thread. The worker is a coroutine that returns to the locked queue before each post
 * and compares its snapshot with the current state, which is how a new configuration retires it.
 * Calls to the payload source are made outside the lock.
 */
#include "Performance/MetricsForwarder.h"

#include "Async/Detach.h"
#include "CoreModels/AppInfo.h"
#include "CoreModels/Uuid.h"
#include "Performance/Logging.h"
#include "Performance/Signposts.h"
#include "Platform/ApplicationSupport.h"
#include "Platform/ProcessMetricsCollector.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QPointer>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Gives none when the stored value is absent, is not a string or does not parse, so callers treat
// a damaged id like a missing one.
std::optional<QUuid> readMetricsInstallationID(const UserDefaults &defaults)
{
    const QVariant stored = defaults.value(QString::fromLatin1(MetricsForwarder::kInstallationIDKey));
    if (stored.typeId() == QMetaType::QString) {
        return parseUuid(QStringView(stored.toString()));
    }
    return std::nullopt;
}

void storeMetricsInstallationID(UserDefaults &defaults, const QUuid &id)
{
    defaults.setValue(QString::fromLatin1(MetricsForwarder::kInstallationIDKey), uuidLowerText(id));
    defaults.sync();
}

QUuid loadInstallationID(UserDefaults &defaults)
{
    if (const auto stored = readMetricsInstallationID(defaults)) {
        return *stored;
    }
    const QUuid made = QUuid::createUuid();
    storeMetricsInstallationID(defaults, made);
    return made;
}

} // namespace

MetricsForwarder::MetricsForwarder(MetricPayloadSource &source, UserDefaults defaults, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_installationID(loadInstallationID(defaults))
{ }

MetricsForwarder::MetricsForwarder(MetricPayloadSource &source, const QUuid &installationID, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_installationID(installationID)
{ }

MetricsForwarder::~MetricsForwarder()
{
    // Clearing the flag under the lock makes later enqueues refuse their payloads; the source is
    // called only after the lock is released.
    bool registered = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_forwardingTask) {
            m_forwardingTask->request_stop();
        }
        registered = std::exchange(m_registered, false);
    }
    if (registered) {
        m_source.removeSubscriber(this);
    }
}

std::unique_ptr<MetricsForwarder> MetricsForwarder::forThisProcess(Clock &clock, UserDefaults defaults, Later later)
{
    if (!later) {
        later = [](std::function<void()> work) {
            work();
        };
    }
    const auto &info = bundledAppInfo();
    const QVariantMap metaData{{u"appVersion"_s, infoString(info, u"CFBundleShortVersionString"_s).value_or(QString())},
                               {u"appBuild"_s, infoString(info, u"CFBundleVersion"_s).value_or(QString())}};
    const QString directory = ProcessMetricsCollector::dataDirectory(applicationSupportDirectory());
    // Signals from the first instruction on: a crash during the launch is recorded too.
    ProcessMetricsCollector::installCrashRecorder(directory);
    auto *collector = new ProcessMetricsCollector(clock, directory, metaData);
    collector->setLaunchDurationSource([] {
        return Signposts::coldLaunch().duration();
    });
    // The collector gets its owner further down, and this deferred start holds only a QPointer, so
    // work that runs after the forwarder has gone finds null and does nothing.
    later([collector = QPointer(collector)] {
        if (collector) {
            collector->start();
        }
    });
    QObject::connect(QCoreApplication::instance(),
                     &QCoreApplication::aboutToQuit,
                     collector,
                     &ProcessMetricsCollector::markCleanExit);
    // The id is settled now and only its writing is deferred, so the forwarder can stamp payloads
    // before the defaults hold it.
    const std::optional<QUuid> stored = readMetricsInstallationID(defaults);
    const QUuid installationID = stored.value_or(QUuid::createUuid());
    if (!stored) {
        later([defaults, installationID]() mutable {
            storeMetricsInstallationID(defaults, installationID);
        });
    }
    auto made = std::make_unique<MetricsForwarder>(*collector, installationID);
    // A child of the forwarder: the forwarder unsubscribes in its destructor before the collector goes.
    collector->setParent(made.get());
    return made;
}

// The id depends only on the installation and the payload bytes, so the same payload delivered
// twice gets the same id.
QUuid MetricsForwarder::payloadID(const QUuid &installationID, const QByteArray &payloadJSON)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(installationID.toRfc4122());
    hash.addData(payloadJSON);
    QByteArray bytes = hash.result().left(16);
    // The high bits are overwritten and the rest kept: 0xAB in byte 6 becomes 0x5B (version 5),
    // 0xC7 in byte 8 becomes 0x87 (the RFC 4122 variant).
    bytes[6] = char(0x50 | (quint8(bytes[6]) & 0x0F));
    bytes[8] = char(0x80 | (quint8(bytes[8]) & 0x3F));
    return QUuid::fromRfc4122(bytes);
}

void MetricsForwarder::configure(std::optional<QUuid> identity, std::shared_ptr<TelemetrySink> sink)
{
    enum class Subscription { None, Subscribe, Unsubscribe };
    Subscription change = Subscription::None;
    std::deque<MetricPayloadUpload> dropped; // released after the lock
    std::shared_ptr<TelemetrySink> oldSink;
    {
        std::lock_guard lock(m_mutex);
        // A worker compares this number with its snapshot, so even configuring the same identity
        // again retires the running one.
        ++m_generation; // unsigned: wraps at the maximum
        if (m_forwardingTask) {
            m_forwardingTask->request_stop();
        }
        // Clearing the task lets the next accepted delivery start a new worker while the old one
        // may still be awaiting its last post.
        m_forwardingTask.reset();
        m_forwardingWorkerID.reset();
        dropped.swap(m_pendingUploads);
        const bool subscribe = identity.has_value() && sink != nullptr;
        m_identity = std::move(identity);
        oldSink = std::exchange(m_sink, std::move(sink));
        // Going from one identity to another while registered swaps the fields and keeps the
        // existing subscription.
        if (subscribe != m_registered) {
            change = subscribe ? Subscription::Subscribe : Subscription::Unsubscribe;
        }
        m_registered = subscribe;
    }
    if (change == Subscription::Subscribe) {
        m_source.addSubscriber(this);
    } else if (change == Subscription::Unsubscribe) {
        m_source.removeSubscriber(this);
    }
}

void MetricsForwarder::didReceiveMetricPayloads(QList<QByteArray> payloads)
{
    deliver(std::move(payloads));
}

void MetricsForwarder::didReceiveDiagnosticPayloads(QList<QByteArray> payloads)
{
    deliver(std::move(payloads));
}

void MetricsForwarder::deliver(QList<QByteArray> payloads)
{
    // Hashing happens before the lock is taken: the critical section stays short.
    std::vector<MetricPayloadUpload> uploads;
    uploads.reserve(size_t(payloads.size()));
    for (QByteArray &json : payloads) {
        const QUuid id = payloadID(m_installationID, json);
        // The bytes are hashed first, since this moves them out of the list; the list keeps its
        // length, so the count below still holds.
        uploads.push_back({m_installationID, id, std::move(json)});
    }
    const qsizetype count = payloads.size();
    std::optional<WorkerSnapshot> start;
    std::stop_token token;
    bool accepted = false;
    {
        std::lock_guard lock(m_mutex);
        // `start` is filled only when this call created the worker; its token is copied under the
        // same lock, before a configure can replace the task.
        accepted = enqueueLocked(std::move(uploads), start);
        if (start) {
            token = m_forwardingTask->get_token();
        }
    }
    if (!accepted) {
        return;
    }
    qCInfo(lcMetrics, "forwarding %lld MetricKit payload(s)", static_cast<long long>(count));
    if (start) {
        startWorker(std::move(*start), std::move(token));
    }
}

bool MetricsForwarder::enqueueLocked(std::vector<MetricPayloadUpload> uploads, std::optional<WorkerSnapshot> &start)
{
    // This also drops a delivery that was already under way when forwarding was switched off.
    if (!m_registered || !m_identity || !m_sink) {
        return false;
    }
    for (MetricPayloadUpload &upload : uploads) {
        m_pendingUploads.push_back(std::move(upload));
    }
    if (m_forwardingTask) {
        return true; // the running worker reaches them
    }
    const QUuid workerID = QUuid::createUuid();
    m_forwardingWorkerID = workerID;
    m_forwardingTask.emplace();
    start = WorkerSnapshot{workerID, m_generation, m_identity, m_sink};
    return true;
}

// With this object as the context, Qt discards the queued call if the forwarder is destroyed
// first.
void MetricsForwarder::startWorker(WorkerSnapshot snapshot, std::stop_token token)
{
    // The REST client lives on this object's thread, and deliveries come from any thread: the worker is
    // started there, on a later turn of its loop.
    QMetaObject::invokeMethod(
        this,
        [this, snapshot = std::move(snapshot), token = std::move(token)]() mutable {
            detach(runWorker(std::move(snapshot), std::move(token)));
        },
        Qt::QueuedConnection);
}

std::optional<MetricPayloadUpload> MetricsForwarder::takeNext(const WorkerSnapshot &snapshot, std::stop_token token)
{
    std::lock_guard lock(m_mutex);
    // The sink is not compared: replacing it goes through `configure`, which raises the
    // generation.
    if (token.stop_requested() || !m_registered || m_forwardingWorkerID != snapshot.workerID
        || m_generation != snapshot.generation || m_identity != snapshot.identity) {
        finishWorkerLocked(snapshot.workerID);
        return std::nullopt;
    }
    // The emptiness check and the clearing share the lock that enqueueing takes, so a delivery is
    // either seen here or finds no task and starts a worker.
    if (m_pendingUploads.empty()) {
        // The next delivery starts a new worker.
        m_forwardingWorkerID.reset();
        m_forwardingTask.reset();
        return std::nullopt;
    }
    MetricPayloadUpload upload = std::move(m_pendingUploads.front());
    m_pendingUploads.pop_front();
    return upload;
}

void MetricsForwarder::finishWorkerLocked(const QUuid &workerID)
{
    // A newer configuration or worker owns the fields otherwise.
    if (m_forwardingWorkerID == workerID) {
        m_forwardingWorkerID.reset();
        m_forwardingTask.reset();
    }
}

QCoro::Task<void> MetricsForwarder::runWorker(WorkerSnapshot snapshot, std::stop_token token)
{
    // The forwarder can be destroyed while a post is awaited, so this pointer is checked after
    // each one, before the loop touches members again.
    QPointer<MetricsForwarder> self(this);
    for (;;) {
        std::optional<MetricPayloadUpload> upload = takeNext(snapshot, token);
        if (!upload) {
            co_return;
        }
        // The sink reports no failure: the upload is not retried or requeued whatever happened to it.
        try {
            // The snapshot lives in the coroutine frame and keeps the sink alive during the await,
            // even after `configure` has replaced it.
            auto post = snapshot.sink->postMetrics(std::move(*upload));
            co_await std::move(post);
        } catch (...) {
            // A sink should not throw; if one does, only this upload is lost and the queue moves on.
            qCDebug(lcMetrics, "metrics upload failed in the sink");
        }
        if (!self) {
            co_return;
        }
    }
}

// True from the moment a delivery creates the worker, before the event loop has started it.
bool MetricsForwarder::hasWorker() const
{
    std::lock_guard lock(m_mutex);
    return m_forwardingTask.has_value();
}

// The upload being posted has already left the queue and is not counted.
std::size_t MetricsForwarder::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingUploads.size();
}

} // namespace hv

#include "moc_MetricsForwarder.cpp"
