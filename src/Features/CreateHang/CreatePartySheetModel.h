#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/CreateHang/CreatePartyPicks.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace hv {
class PartiesStore;
class ContactsSyncEngine;
} // namespace hv

namespace hv::createhang {

//! The create-hang sheet: whom to start with (its picks, a part of their own), the start button's label, and the
//! two ways to start (start, or start and copy the server's invite link). Every list it shows is read from the
//! parties store and the contacts engine; every start goes to the store. Main thread only.
//!
//! The sheet asks its presenter to close through `dismissRequested`. Starts run on as detached tasks: a start
//! and copy goes on (starting, minting and copying) after the sheet is gone.
class CreatePartySheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the presenter of the sheet")
    Q_PROPERTY(hv::createhang::CreatePartyPicks *picks READ picks CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *startPreview READ startPreview CONSTANT)
    Q_PROPERTY(QString copyLinkTitle READ copyLinkTitle NOTIFY viewChanged)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY viewChanged)
    Q_PROPERTY(QString startOverflowText READ startOverflowText NOTIFY viewChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(bool creating READ isCreating NOTIFY busyChanged)
    Q_PROPERTY(bool copyingLink READ isCopyingLink NOTIFY busyChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    //! Avatars the start button previews before it shows "+N".
    static constexpr int kPreviewAvatars = 3;

    struct Inputs
    {
        PartiesStore *store = nullptr;
        ContactsSyncEngine *contacts = nullptr;
        //! The party the request came from: names outsiders and is preferred by the start.
        std::optional<PartyID> preferredPartyID;
        QSet<UserID> initialPicks;
        //! The presenter's hook for the plain start, run just before the sheet asks to close.
        std::function<void()> onStart;
        //! Puts text on the clipboard; the desktop's clipboard when empty.
        std::function<void(const QString &)> copyToPasteboard;
    };

    explicit CreatePartySheetModel(Inputs inputs, QObject *parent = nullptr);
    ~CreatePartySheetModel() override;

    CreatePartyPicks *picks() const { return m_picks; }
    KeyedListModel *startPreview() const { return m_startPreview; }
    const QString &copyLinkTitle() const { return m_view.copyLinkTitle; }
    const QString &startTitle() const { return m_view.startTitle; }
    const QString &startOverflowText() const { return m_view.startOverflowText; }
    QString actionError() const;
    bool isCreating() const { return m_creating; }
    bool isCopyingLink() const { return m_copyingLink; }
    //! Both start buttons are disabled and the sheet refuses to be dismissed interactively.
    bool isBusy() const { return m_creating || m_copyingLink; }

    //! Closes the sheet; nothing else changes and nothing is sent.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void start();
    Q_INVOKABLE void startAndCopyLink();

    //! The start button's title: "Starting…" while starting, "Start hang" with someone picked, else `emptyTitle`.
    static QString startButtonTitle(int pickedPeople, bool isStarting, const QString &emptyTitle);
    //! "+N" for the people past the previewed three; empty when all are shown.
    static QString overflowText(int pickedPeople);

Q_SIGNALS:
    void viewChanged();
    void actionErrorChanged();
    void busyChanged();
    //! The sheet should close now.
    void dismissRequested();

private:
    struct View
    {
        QString copyLinkTitle;
        QString startTitle;
        QString startOverflowText;
        bool operator==(const View &) const = default;
    };

    static QCoro::Task<void> runStartAndCopy(QPointer<CreatePartySheetModel> self,
                                             QPointer<PartiesStore> store,
                                             QList<UserID> members,
                                             std::optional<PartyID> preferredPartyID,
                                             std::function<void(const QString &)> copyToPasteboard);
    void setCreating(bool creating);
    void setCopyingLink(bool copying);
    void rebuild();

    QPointer<PartiesStore> m_store;
    std::optional<PartyID> m_preferredPartyID;
    std::function<void()> m_onStart;
    std::function<void(const QString &)> m_copyToPasteboard;

    CreatePartyPicks *m_picks;
    bool m_creating = false;
    bool m_copyingLink = false;
    View m_view;
    KeyedListModel *m_startPreview;
};

} // namespace hv::createhang
