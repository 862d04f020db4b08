#pragma once

#include "Async/Clock.h"
#include "Platform/MetricPayloadSource.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hv {

class MainThreadWatchdog;

//! The process's own performance report, collected in place of a system metrics service: once a day it
//! delivers one JSON payload (schema "hovella.linux.metrics.v1", see devserver/README.md) with the CPU time,
//! peak resident memory and disk writes of the app's runs in that day, the cold-launch durations, the
//! main-thread stalls of 250 ms or more, the count of clean and abnormal exits, and the fatal signal of the
//! last run that died.
//!
//! What a day's runs measured is kept in a small JSON file in `directory`, rewritten at every checkpoint, so
//! a report covers every run of its day. A payload that falls due while nobody subscribes waits for the next
//! subscriber. Main thread only; payloads are delivered on it.
class ProcessMetricsCollector : public QObject, public MetricPayloadSource
{
    Q_OBJECT

public:
    static constexpr auto kWindow = std::chrono::hours(24);
    static constexpr auto kCheckpointInterval = std::chrono::minutes(10);
    static constexpr const char *kSchema = "hovella.linux.metrics.v1";

    //! `metaData` describes the app (version, build) and goes into every payload beside the platform and the
    //! system's own description. `clock` must outlive the collector. Does nothing until `start`.
    ProcessMetricsCollector(Clock &clock, QString directory, QVariantMap metaData, QObject *parent = nullptr);
    ~ProcessMetricsCollector() override;

    //! Records this run, reads how the previous run ended (and the signal it died of, when the app installed
    //! the crash recorder for `directory`), watches the main thread for stalls and arms the checkpoints.
    void start();
    //! The cold launch of this run took `duration`.
    void recordLaunch(std::chrono::microseconds duration);
    //! Where this run's cold-launch duration is read from (none until the launch has ended); read at each
    //! checkpoint until it answers.
    void setLaunchDurationSource(std::function<std::optional<std::chrono::microseconds>()> source);
    //! The main thread did not answer for `duration`.
    void recordStall(std::chrono::milliseconds duration);
    //! The run is ending normally (call at quit): records the clean exit and writes the day's file.
    void markCleanExit();

    void addSubscriber(MetricPayloadSubscriber *subscriber) override;
    void removeSubscriber(MetricPayloadSubscriber *subscriber) override;

    //! Writes this run's figures to the day's file, and delivers the day's payload when it is due.
    void checkpoint();

    //! Makes fatal signals (SEGV, ABRT, BUS, FPE, ILL) write their number into `directory` before the process
    //! dies as it would have; the next run reports it. Uses only async-signal-safe calls in the handler. Once
    //! per process (the application calls it at start-up); later calls do nothing.
    static bool installCrashRecorder(const QString &directory);

    //! The user's metrics folder: "Hovella/metrics" in `dataHome` (the XDG data home). The files an earlier version
    //! kept in "metrics" right in the data home are moved there first, and that folder goes when nothing else is
    //! in it.
    static QString dataDirectory(const QString &dataHome);

    //! CPU time, peak resident memory and bytes written of this process so far.
    struct ProcessFigures
    {
        qint64 cpuTimeMs = 0;
        qint64 peakResidentKB = 0;
        qint64 bytesWritten = 0;
    };
    static ProcessFigures readProcessFigures();

private:
    QString filePath() const;
    void load();
    void save();
    QJsonObject runEntry() const;
    QByteArray buildPayload(qint64 windowEndMs) const;
    void deliverIfDue();
    qint64 wallNowMs() const;
    void scheduleCheckpoint();

    Clock &m_clock;
    const QString m_directory;
    const QVariantMap m_metaData;
    const QString m_runID;
    bool m_started = false;
    QJsonObject m_day; // the day's file: windowStart, runs, lastCrash
    ProcessFigures m_baseline; // this run's figures when the current day began
    std::vector<qint64> m_launchesMs;
    std::function<std::optional<std::chrono::microseconds>()> m_launchSource;
    std::vector<qint64> m_stallsMs;
    QString m_exit = QStringLiteral("running");
    std::vector<MetricPayloadSubscriber *> m_subscribers;
    std::unique_ptr<TimerHandle> m_checkpointTimer;
    std::unique_ptr<MainThreadWatchdog> m_watchdog;
};

} // namespace hv
