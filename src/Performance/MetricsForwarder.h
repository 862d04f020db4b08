#pragma once

#include "Performance/TelemetrySink.h"
#include "Platform/MetricPayloadSource.h"
#include "Platform/UserDefaults.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace hv {

class Clock;

//! Passes the process's performance and diagnostic payloads on to the back end. While a user is signed in
//! and a telemetry sink exists it is subscribed to the payload source; each delivered payload becomes a
//! `MetricPayloadUpload` stamped with this installation's id and a content-derived payload id, and one
//! worker posts the queued uploads one at a time, oldest first.
//!
//! `configure` and the deliveries may come from any thread; the worker runs on the thread that made the
//! forwarder (where the REST client lives). Every `configure` drops the queued uploads and stops the worker
//! at its next step: an upload already handed to the sink is not awaited, and nothing more of the old
//! configuration is posted.
class MetricsForwarder : public QObject, public MetricPayloadSubscriber
{
    Q_OBJECT

public:
    //! The defaults key of the installation id (lower-case UUID text); not shared with other installation ids.
    static constexpr const char *kInstallationIDKey = "hovella.metric-kit.installation-id";

    //! Runs the work it is given later (after the launch's first frame), on the main thread.
    using Later = std::function<void(std::function<void()>)>;

    //! A forwarder over this process's own metrics collector: made once by the application, on the main thread
    //! once the application object exists. `clock` must outlive it. The collector's start (it reads and writes
    //! the day's file and starts its watchdog) and the writing of a newly made installation id go through
    //! `later`, so that a launch does not wait for the disk; without `later` both happen at once.
    static std::unique_ptr<MetricsForwarder> forThisProcess(Clock &clock, UserDefaults defaults, Later later = {});

    //! Reads the installation id from `defaults`, storing a new one when it is missing or not a UUID.
    //! The source must outlive the forwarder.
    MetricsForwarder(MetricPayloadSource &source, UserDefaults defaults, QObject *parent = nullptr);
    //! With the installation id already known.
    MetricsForwarder(MetricPayloadSource &source, const QUuid &installationID, QObject *parent = nullptr);
    ~MetricsForwarder() override;

    const QUuid &installationID() const { return m_installationID; }

    //! Subscribed exactly when both are given. Safe from any thread.
    void configure(std::optional<QUuid> identity, std::shared_ptr<TelemetrySink> sink);

    void didReceiveMetricPayloads(QList<QByteArray> payloads) override;
    void didReceiveDiagnosticPayloads(QList<QByteArray> payloads) override;

    //! SHA-256 of the installation id's 16 bytes and the payload, cut to 16 bytes and shaped as a version-5 UUID.
    static QUuid payloadID(const QUuid &installationID, const QByteArray &payloadJSON);

    //! Whether a worker is running (tests).
    bool hasWorker() const;
    //! Uploads waiting for the worker (tests).
    std::size_t pendingCount() const;

private:
    struct WorkerSnapshot
    {
        QUuid workerID;
        quint64 generation = 0;
        std::optional<QUuid> identity;
        std::shared_ptr<TelemetrySink> sink;
    };

    void deliver(QList<QByteArray> payloads);
    //! Under the lock: queues the uploads and starts a worker when none runs; false when not forwarding.
    bool enqueueLocked(std::vector<MetricPayloadUpload> uploads, std::optional<WorkerSnapshot> &start);
    void startWorker(WorkerSnapshot snapshot, std::stop_token token);
    //! Under the lock: the next upload for this worker, or none when it must stop (then it is finished).
    std::optional<MetricPayloadUpload> takeNext(const WorkerSnapshot &snapshot, std::stop_token token);
    void finishWorkerLocked(const QUuid &workerID);
    QCoro::Task<void> runWorker(WorkerSnapshot snapshot, std::stop_token token);

    MetricPayloadSource &m_source;
    const QUuid m_installationID;

    mutable std::mutex m_mutex; // guards everything below; never held across an await or a source call
    quint64 m_generation = 0;
    std::optional<QUuid> m_identity;
    std::shared_ptr<TelemetrySink> m_sink;
    std::optional<std::stop_source> m_forwardingTask;
    std::optional<QUuid> m_forwardingWorkerID;
    std::deque<MetricPayloadUpload> m_pendingUploads;
    bool m_registered = false;
};

} // namespace hv
