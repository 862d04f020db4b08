#pragma once

#include <QCoroTask>

#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace hv {

enum class MusicAuthorizationStatus { NotDetermined, Denied, Restricted, Authorized, Unsupported };
enum class MusicKitPlaybackStatus { Stopped, Playing, Paused, Interrupted, Seeking };

//! A catalog song as the Apple Music provider reads it.
struct MusicKitSong
{
    QString id;
    QString title;
    QString artistName;
    std::optional<QString> albumTitle;
    std::optional<QString> isrc;
    std::optional<double> durationSeconds;
    std::optional<QUrl> artworkURL; //!< for 600 × 600 pixels

    bool operator==(const MusicKitSong &) const = default;
};

//! A failure of the music service, with the sentence it describes itself by.
class MusicKitFailure : public std::runtime_error
{
public:
    explicit MusicKitFailure(QString description)
        : std::runtime_error(description.toStdString())
        , m_description(std::move(description))
    { }
    const QString &localizedDescription() const { return m_description; }

private:
    QString m_description;
};

//! The system music service and the application's own player, as the Apple Music provider uses them. Failing
//! operations throw `MusicKitFailure`.
class MusicKitBackend
{
public:
    virtual ~MusicKitBackend() = default;

    virtual MusicAuthorizationStatus currentAuthorizationStatus() const = 0;
    virtual QCoro::Task<MusicAuthorizationStatus> requestAuthorization() = 0;
    //! Whether the user's subscription may play catalog songs.
    virtual QCoro::Task<bool> canPlayCatalogContent() = 0;

    //! The song of the player's current entry; none without an entry or for an item that is not a song.
    virtual std::optional<MusicKitSong> currentSong() const = 0;
    virtual MusicKitPlaybackStatus playbackStatus() const = 0;
    virtual double playbackTime() const = 0;
    virtual void setPlaybackTime(double seconds) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual void pause() = 0;
    virtual QCoro::Task<void> skipToNextEntry() = 0;
    virtual QCoro::Task<void> skipToPreviousEntry() = 0;
    virtual QCoro::Task<void> prepareToPlay() = 0;
    //! Replaces the queue with the one song, which becomes the current entry.
    virtual void setQueue(MusicKitSong song) = 0;
    //! The catalog song with exactly this id (at most one result); none when the catalog has none.
    virtual QCoro::Task<std::optional<MusicKitSong>> catalogSong(QString id) = 0;
};

//! This platform has no system music service: authorization is unsupported, nothing is ever playing, and every
//! player operation fails with the sentence that says so. It never pretends to play.
class UnavailableMusicKitBackend final : public MusicKitBackend
{
public:
    static QString unavailableSentence();

    MusicAuthorizationStatus currentAuthorizationStatus() const override
    {
        return MusicAuthorizationStatus::Unsupported;
    }
    QCoro::Task<MusicAuthorizationStatus> requestAuthorization() override;
    QCoro::Task<bool> canPlayCatalogContent() override;
    std::optional<MusicKitSong> currentSong() const override { return std::nullopt; }
    MusicKitPlaybackStatus playbackStatus() const override { return MusicKitPlaybackStatus::Stopped; }
    double playbackTime() const override { return 0; }
    void setPlaybackTime(double) override { }
    QCoro::Task<void> play() override;
    void pause() override { }
    QCoro::Task<void> skipToNextEntry() override;
    QCoro::Task<void> skipToPreviousEntry() override;
    QCoro::Task<void> prepareToPlay() override;
    void setQueue(MusicKitSong) override { }
    QCoro::Task<std::optional<MusicKitSong>> catalogSong(QString id) override;
};

} // namespace hv
