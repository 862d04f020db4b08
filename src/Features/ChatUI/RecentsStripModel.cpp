/*
 * Keeps the strip's rows in step with the photo permission and turns a tap into a staged
 * attachment. Reloading and asking for access both run in the m_load slot and end in load, which
 * reads the permission, fetches the newest items and publishes them. The fetched records and the
 * rows drawn from them are replaced together, so a tapped row's key leads back to its record. The
 * export itself waits in a routine handed to the store's staging, which supplies the byte limit
 * and the stop token.
 */
#include "Features/ChatUI/RecentsStripModel.h"

#include "CoreModels/Notifying.h"
#include "Features/ChatUI/ChatUiText.h"
#include "Features/ChatUI/PickedMediaFiles.h"

#include <QGuiApplication>

namespace hv::chatui {

using namespace Qt::StringLiterals;

namespace {

// The library and the item are taken by value, so the coroutine's frame keeps both alive while the
// export runs, even after the strip is gone.
QCoro::Task<ChatMediaSelection>
recentSelection(std::shared_ptr<const LibraryPhotos> library, RecentMedia item, qint64 byteLimit, std::stop_token stop)
{
    UploadableMedia media = co_await library->uploadableMedia(item.id, byteLimit, stop);
    // The export's own poster wins; without one the thumbnail the strip already shows stands in,
    // and that may be absent too.
    co_return mediaSelection(media, media.poster ? media.poster : item.thumbnail);
}

} // namespace

RecentsStripModel::RecentsStripModel(ChatStore *store, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_deps(std::move(dependencies))
    , m_items({"itemID", "kind", "thumbnail", "hasThumbnail", "isVideo", "duration", "accessibilityLabel", "cacheKey"},
              "identifier",
              u"party.chat.recent."_s)
{
    // Without an access object the status stays at its default, Blocked, so neither the "Recents"
    // entry nor any item appears.
    if (m_deps.access) {
        m_access = m_deps.access->status();
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                reload();
            }
        });
    }
    reload();
}

RecentsStripModel::~RecentsStripModel()
{
    // Nobody is left to draw the question: it closes undecided.
    if (m_deps.consent) {
        m_deps.consent->dismiss();
    }
}

void RecentsStripModel::reload()
{
    m_load.start([this](std::stop_token token) {
        return load(token);
    });
}

void RecentsStripModel::allowRecents()
{
    if (!m_deps.access) {
        return;
    }
    m_load.start([this](std::stop_token token) {
        return requestThenLoad(token);
    });
}

QCoro::Task<void> RecentsStripModel::requestThenLoad(std::stop_token token)
{
    auto asking = m_deps.access->requestAccess();
    const PhotosAccessStatus answered = co_await std::move(asking);
    if (token.stop_requested()) {
        co_return;
    }
    // Published first so the entry reacts to the answer; load then reads the status again, and
    // that reading decides whether items are fetched.
    setAccess(answered);
    co_await load(token);
}

QCoro::Task<void> RecentsStripModel::load(std::stop_token token)
{
    if (m_deps.access) {
        setAccess(m_deps.access->status());
    }
    // Anything short of full access empties the strip, so items fetched under an earlier
    // permission do not linger. The loading flag is cleared as well, since a stopped load leaves
    // it set.
    if (m_access != PhotosAccessStatus::Full || !m_deps.library) {
        setRecents({});
        setLoading(false);
        co_return;
    }
    setLoading(true);
    auto loading = m_deps.library->recentMedia(kRecentLimit, token);
    QList<RecentMedia> recents = co_await std::move(loading);
    // A stopped load publishes nothing, so late results cannot overwrite those of a newer one.
    if (token.stop_requested()) {
        co_return;
    }
    setRecents(std::move(recents));
    setLoading(false);
}

void RecentsStripModel::stageRecent(const QString &key)
{
    const auto found = std::ranges::find(m_recents, key, &RecentMedia::id);
    if (!m_store || !m_deps.library || found == m_recents.end()) {
        return;
    }
    // Copied out of m_recents, because a reload may replace that list before the staged routine
    // runs.
    const RecentMedia item = *found;
    const bool isVideo = isVideoKind(item.kind);
    m_store->staging().stageMedia(item.kind,
                                  isVideo ? ChatStaging::maxVideoBytes : ChatStaging::maxImageBytes,
                                  [library = m_deps.library, item](qint64 byteLimit, std::stop_token stop) {
                                      return recentSelection(library, item, byteLimit, stop);
                                  });
}

void RecentsStripModel::setAccess(PhotosAccessStatus access)
{
    hv::setNotifying(m_access, access, this, &RecentsStripModel::accessChanged);
}

void RecentsStripModel::setLoading(bool loading)
{
    hv::setNotifying(m_loading, loading, this, &RecentsStripModel::loadingChanged);
}

void RecentsStripModel::setRecents(QList<RecentMedia> recents)
{
    m_recents = std::move(recents);
    QList<KeyedListModel::Row> rows;
    for (qsizetype i = 0; i < m_recents.size(); ++i) {
        const RecentMedia &item = m_recents[i];
        const bool isVideo = isVideoKind(item.kind);
        // The values follow the order of the role names given to m_items in the constructor. A
        // video of 75.9 seconds at index 2 gets the badge "1:15" and the label "Recent video 3"; a
        // photo gets an empty badge.
        rows.append({item.id,
                     {item.id,
                      item.kind,
                      item.thumbnail.value_or(QByteArray()),
                      item.thumbnail.has_value() && !item.thumbnail->isEmpty(),
                      isVideo,
                      isVideo ? durationBadge(item.duration) : QString(),
                      recentAccessibilityLabel(item.kind, int(i)),
                      QString(u"recent-"_s + item.id)}});
    }
    m_items.setRows(std::move(rows));
}

} // namespace hv::chatui

#include "moc_RecentsStripModel.cpp"
