/*
 * Works out what a full-size attachment shows and keeps watch over a video while it plays. Store
 * signals, the playback watch and a video retry lead to refresh(), which derives the content anew
 * from the store and the failure flag, then starts or cancels the watch. The watch polls the
 * player and, when it gives up, sets m_videoFailed, which holds the error in place until a retry
 * lifts it.
 */
#include "Features/ChatUI/AttachmentViewerModel.h"

#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/ChatUI/ChatUiText.h"

#include <cmath>

namespace hv::chatui {

using namespace Qt::StringLiterals;

AttachmentViewerModel::AttachmentViewerModel(ChatStore *store,
                                             ChatMessageDTO message,
                                             std::unique_ptr<ChatVideoPlaying> player,
                                             Clock &clock,
                                             QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_message(std::move(message))
    , m_player(std::move(player))
    , m_clock(clock)
{
    // The signals are connected before the photo is asked for, so a change the load reports at
    // once still reaches refresh().
    if (m_store) {
        connect(&m_store->attachments(), &ChatAttachments::changed, this, &AttachmentViewerModel::refresh);
        connect(&m_store->timeline(), &ChatTimeline::messagesChanged, this, &AttachmentViewerModel::refresh);
        if (!isVideo() && m_message.attachment && m_message.attachment->kind == u"image"_s) {
            m_photoLoad.start([store = m_store, message = m_message](std::stop_token token) {
                return store->attachments().loadAttachment(message, token);
            });
        }
    }
    refresh();
}

AttachmentViewerModel::~AttachmentViewerModel()
{
    // Closing the viewer stops the sound and the download at once.
    if (m_player) {
        m_player->stop();
    }
}

bool AttachmentViewerModel::isVideo() const
{
    return m_message.attachment && isVideoKind(m_message.attachment->kind);
}

QImage AttachmentViewerModel::image() const
{
    return m_store ? m_store->attachments().images().value(m_message.id) : QImage();
}

QString AttachmentViewerModel::errorText() const
{
    if (m_content != Content::Error) {
        return {};
    }
    return isVideo() ? u"Couldn't load video"_s : u"Couldn't download attachment"_s;
}

void AttachmentViewerModel::refresh()
{
    // For a video, a recorded failure outranks a usable source, so a store change cannot bring the
    // player back while m_videoFailed is set.
    Content content = Content::Loading;
    std::optional<ChatVideoSource> source;
    if (!m_store) {
        content = Content::Error;
    } else if (!isVideo()) {
        if (m_store->attachments().images().contains(m_message.id)) {
            content = Content::Photo;
        } else if (m_store->attachments().errors().contains(m_message.id)) {
            content = Content::Error;
        }
    } else if (m_videoFailed || m_store->attachments().errors().contains(m_message.id)) {
        content = Content::Error;
    } else if (source = m_store->videoSource(m_message); !source || !m_player) {
        m_sourceMissing = true;
        content = Content::Error;
    } else {
        m_sourceMissing = false;
        content = Content::Player;
    }

    const bool changed = content != m_content;
    m_content = content;
    // A refresh with the same content and source leaves the running watch alone; restarting it
    // would reset the position and call play() again.
    if (content == Content::Player) {
        // The watch restarts each time the player comes back, for instance after the error block gave way to it.
        if (changed || m_watchedSource != source) {
            m_watchedSource = source;
            m_playback.start([this, source = *source](std::stop_token token) {
                return watchPlayback(source, token);
            });
        }
    } else {
        m_watchedSource.reset();
        m_playback.cancel();
    }
    // Sent even when the content stays the same, as image() shares this signal and its picture may
    // have changed.
    Q_EMIT contentChanged();
}

void AttachmentViewerModel::prepare(const ChatVideoSource &source)
{
    // The position must go back to 0 here, since the watch keeps the larger of the old and new
    // values: after a video left at 8000 ms, a new play would otherwise show 8000 until it passed
    // that point.
    setPlaybackMilliseconds(0);
    hv::setNotifying(m_paused, false, this, &AttachmentViewerModel::pausedChanged);
    if (m_player) {
        m_player->play(source);
    }
}

QCoro::Task<void> AttachmentViewerModel::watchPlayback(ChatVideoSource source, std::stop_token token)
{
    prepare(source);
    int waits = 0;
    while (!token.stop_requested()) {
        co_await sleepFor(kPollInterval, token, m_clock);
        if (token.stop_requested() || !m_player) {
            co_return;
        }
        const auto status = m_player->status();
        if (status == ChatVideoPlaying::Status::Failed) {
            break;
        }
        if (const auto position = m_player->positionSeconds(); position && std::isfinite(*position)) {
            // Rounded down and kept from going backwards: 1.2349 s gives 1234, and a later reading
            // of 1.1 s leaves 1234 in place.
            setPlaybackMilliseconds(std::max(m_playbackMilliseconds, int(std::floor(*position * 1000))));
        }
        // Never reset: a video that spends 15 seconds in all not ready is given up on.
        if (status != ChatVideoPlaying::Status::Ready && ++waits >= kMaximumWaits) {
            break;
        }
    }
    if (token.stop_requested()) {
        co_return;
    }
    // Set before the store is told, so a refresh set off by that call already finds the failure.
    m_videoFailed = true;
    if (m_store) {
        m_store->attachments().reportVideoFailure(m_message.id);
    }
    refresh();
}

void AttachmentViewerModel::retry()
{
    if (!m_store) {
        return;
    }
    if (!isVideo()) {
        m_store->attachments().retryAttachment(m_message);
        return;
    }
    // False just when m_sourceMissing is set and nothing has failed. Then m_videoFailed stays
    // clear if the load brings nothing, and a source that turns up later can still start the
    // player.
    const bool afterFailure = !m_sourceMissing || m_videoFailed;
    m_retry.start([this, afterFailure](std::stop_token token) {
        return refreshSource(afterFailure, token);
    });
}

QCoro::Task<void> AttachmentViewerModel::refreshSource(bool afterFailure, std::stop_token token)
{
    // Lifted before the load so that a refresh during the wait is not held to the old failure; put
    // back below if no source comes.
    if (afterFailure) {
        m_videoFailed = false;
    }
    QPointer<ChatStore> store = m_store;
    auto loading = store->attachments().loadVideoSource(m_message);
    std::optional<ChatVideoSource> source = co_await std::move(loading);
    if (token.stop_requested()) {
        co_return;
    }
    if (source) {
        // The store now lists the fresh copy of the message; the player comes back with its link, from the start.
        m_videoFailed = false;
    } else if (afterFailure) {
        m_videoFailed = true;
    }
    refresh();
}

void AttachmentViewerModel::togglePaused()
{
    // Ignored unless the player is on show, so the paused flag cannot change behind a loading or
    // error view.
    if (!m_player || m_content != Content::Player) {
        return;
    }
    hv::setNotifying(m_paused, !m_paused, this, &AttachmentViewerModel::pausedChanged);
    m_player->setPaused(m_paused);
}

void AttachmentViewerModel::setVideoSink(QObject *sink)
{
    if (m_player) {
        m_player->setVideoSink(sink);
    }
}

void AttachmentViewerModel::setPlaybackMilliseconds(int milliseconds)
{
    hv::setNotifying(m_playbackMilliseconds, milliseconds, this, &AttachmentViewerModel::playbackMillisecondsChanged);
}

} // namespace hv::chatui

#include "moc_AttachmentViewerModel.cpp"
