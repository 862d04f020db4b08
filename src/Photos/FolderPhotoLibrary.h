#pragma once

#include "Photos/VideoFrames.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace hv {

//! The photo library of a desktop: the user's Pictures and Videos folders and everything below them. An item's
//! identifier is its file's canonical path; images and videos are told apart by content, and an item's date is
//! the EXIF time the photo was taken, else the file's modification time. Only videos the chat can send (MP4 and
//! QuickTime) are items: a WebM or Matroska recording would show as a tile that fails when tapped. Reading is
//! synchronous and blocking: call it off the main thread. Safe to share between threads.
class FolderPhotoLibrary
{
public:
    enum class MediaType { Image = 1, Video = 2 };

    struct Item
    {
        QString id; //!< the canonical absolute path
        MediaType mediaType = MediaType::Image;
        QString mime; //!< as the content reads ("image/png", "video/quicktime", …)
        QDateTime creationDate;
        //! Changes whenever the file is written: "<size>-<modification time in ms>".
        QString version;

        bool operator==(const Item &) const = default;
    };

    //! Folders nested deeper than this below a root are not read (a link loop, a mounted archive).
    static constexpr int kMaxDepth = 8;

    explicit FolderPhotoLibrary(QStringList roots);

    //! `HOVELLA_PHOTO_LIBRARY` (folders separated by ":") when set, else the XDG Pictures and Videos folders.
    static QStringList defaultRoots();

    const QStringList &roots() const { return m_roots; }
    //! Whether at least one root is a folder this user may read.
    bool hasReadableRoot() const;

    //! The images and videos, newest first (ties by identifier), at most `limit` (all when negative).
    QList<Item> newest(int limit, bool imagesOnly = false) const;
    //! The item with this identifier, when it is an image or video file inside a root.
    std::optional<Item> item(const QString &id) const;
    //! Whether a video of this content type can be sent: MP4 (and its kinds, such as M4V) or QuickTime.
    static bool isSendableVideoType(const QString &mimeName);

    //! A video item's length and picture size, read once while the file stays the same.
    std::optional<photos::VideoFacts> videoFacts(const Item &item) const;

private:
    struct Stamp
    {
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Known
    {
        Stamp stamp;
        std::optional<Item> item; // absent: not an image or video
        std::optional<std::optional<photos::VideoFacts>> videoFacts; // read on first use
    };

    static std::optional<Stamp> stampOf(const QString &path);
    bool isInsideRoots(const QString &canonicalPath) const;
    std::optional<Item> classify(const QString &canonicalPath) const;
    void scan(const QString &folder, int depth, QList<Item> &out) const;

    QStringList m_roots;
    // What was learned of each file, kept while its size and time stay the same, so that listing again reads only
    // what changed.
    mutable std::mutex m_mutex;
    mutable QHash<QString, Known> m_known;
};

} // namespace hv
