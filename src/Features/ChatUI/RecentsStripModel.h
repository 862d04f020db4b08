#pragma once

#include "Async/TaskHandle.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/Chat/ChatStore.h"
#include "Features/ChatUI/PhotosConsentQuestion.h"
#include "Photos/LibraryPhotos.h"
#include "Photos/PhotosAuthorizing.h"

#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

#include <memory>

namespace hv::chatui {

//! The attachment chooser under the composer: "All" (the desktop's file chooser, which the view opens), the
//! "Recents" entry while the user has not decided on photo access, and the twelve newest photos and videos of the
//! library once access is granted. A tap stages the item in the chat store with a load routine that exports it.
//! Made each time the panel shows the strip; loads when made and again whenever the app becomes active.
class RecentsStripModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat panel")
    Q_PROPERTY(hv::KeyedListModel *items READ items CONSTANT)
    Q_PROPERTY(bool showsAllowRecents READ showsAllowRecents NOTIFY accessChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(hv::chatui::PhotosConsentQuestion *consent READ consent CONSTANT)

public:
    static constexpr int kRecentLimit = 12;
    static constexpr int kThumbnailPixels = 192;

    struct Dependencies
    {
        std::shared_ptr<const LibraryPhotos> library; // none: "All" only
        std::shared_ptr<PhotosAuthorizing> access; // none: "All" only
        //! The question `access` puts to the user, which the strip draws; none when the permission asks its own.
        std::shared_ptr<PhotosConsentQuestion> consent;
    };

    RecentsStripModel(ChatStore *store, Dependencies dependencies, QObject *parent = nullptr);
    ~RecentsStripModel() override;

    KeyedListModel *items() { return &m_items; }
    PhotosAccessStatus access() const { return m_access; }
    bool showsAllowRecents() const { return m_access == PhotosAccessStatus::NotDetermined; }
    bool loading() const { return m_loading; }
    PhotosConsentQuestion *consent() const { return m_deps.consent.get(); }
    const QList<RecentMedia> &recents() const { return m_recents; }

    //! "Recents": asks for access, then loads.
    Q_INVOKABLE void allowRecents();
    //! A tap on a recent item.
    Q_INVOKABLE void stageRecent(const QString &key);
    //! Reads the permission again and loads (the strip is shown, the app or the strip's window became active: the
    //! user may have changed their mind in the settings).
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void accessChanged();
    void loadingChanged();

private:
    QCoro::Task<void> load(std::stop_token token);
    QCoro::Task<void> requestThenLoad(std::stop_token token);
    void setAccess(PhotosAccessStatus access);
    void setLoading(bool loading);
    void setRecents(QList<RecentMedia> recents);

    QPointer<ChatStore> m_store;
    Dependencies m_deps;
    KeyedListModel m_items;
    PhotosAccessStatus m_access = PhotosAccessStatus::Blocked;
    bool m_loading = false;
    QList<RecentMedia> m_recents;
    TaskHandle m_load;
};

} // namespace hv::chatui
