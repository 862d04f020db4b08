#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "DesignSystem/KeyedListModel.h"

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

//! One picked person shown in the crew row because the offered people do not include them.
struct CrewEntry
{
    UserID id;
    QString name;

    bool operator==(const CrewEntry &) const = default;
};

//! The create-hang sheet: the people offered, the picks (at most nine by tapping), the crew row, the start
//! button's label, and the two ways to start (start, or start and copy the server's invite link). Every list it
//! shows is read from the parties store and the contacts engine; every start goes to the store. Main thread only.
//!
//! The sheet asks its presenter to close through `dismissRequested`. Starts run on as detached tasks: a start
//! and copy goes on (starting, minting and copying) after the sheet is gone.
class CreatePartySheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the presenter of the sheet")
    Q_PROPERTY(hv::KeyedListModel *people READ people CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *crew READ crew CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *startPreview READ startPreview CONSTANT)
    Q_PROPERTY(bool hasPeople READ hasPeople NOTIFY viewChanged)
    Q_PROPERTY(QString copyLinkTitle READ copyLinkTitle NOTIFY viewChanged)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY viewChanged)
    Q_PROPERTY(QString startOverflowText READ startOverflowText NOTIFY viewChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(bool creating READ isCreating NOTIFY busyChanged)
    Q_PROPERTY(bool copyingLink READ isCopyingLink NOTIFY busyChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY pickedChanged)

public:
    //! Tapping adds a person only while fewer than this many are picked.
    static constexpr int kMaximumTappedPicks = 9;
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

    KeyedListModel *people() const { return m_people; }
    KeyedListModel *crew() const { return m_crew; }
    KeyedListModel *startPreview() const { return m_startPreview; }
    bool hasPeople() const { return m_view.hasPeople; }
    QString copyLinkTitle() const;
    const QString &startTitle() const { return m_view.startTitle; }
    const QString &startOverflowText() const { return m_view.startOverflowText; }
    QString actionError() const;
    bool isCreating() const { return m_creating; }
    bool isCopyingLink() const { return m_copyingLink; }
    //! Both start buttons are disabled and the sheet refuses to be dismissed interactively.
    bool isBusy() const { return m_creating || m_copyingLink; }
    int pickedCount() const { return static_cast<int>(m_picked.size()); }
    const QSet<UserID> &picked() const { return m_picked; }

    //! The picked people among the offered ones, in the engine's order.
    QList<ContactMatchDTO> pickedPeople() const;
    //! Picked ids that are not among the offered people, named from the preferred party's members or "Friend",
    //! in name order regardless of letter case.
    QList<CrewEntry> pickedOutsiders() const;
    //! The picked people followed by the outsiders.
    QList<CrewEntry> crewEntries() const;

    //! When the sheet comes on screen: the request's picks, unless the user already picked someone.
    Q_INVOKABLE void seedPicks();
    void toggle(const UserID &id);
    //! A friend bubble's tap, by its row in `people`.
    Q_INVOKABLE void toggleRow(int row);
    void removeFromCrew(const UserID &id);
    //! A crew bubble's tap, by its key (the user id's text).
    Q_INVOKABLE void removeFromCrewKey(const QString &key);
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
    void pickedChanged();
    //! The sheet should close now.
    void dismissRequested();

private:
    struct View
    {
        bool hasPeople = false;
        QString startTitle;
        QString startOverflowText;
        bool operator==(const View &) const = default;
    };

    static QCoro::Task<void> runStartAndCopy(QPointer<CreatePartySheetModel> self,
                                             QPointer<PartiesStore> store,
                                             QList<UserID> members,
                                             std::optional<PartyID> preferredPartyID,
                                             std::function<void(const QString &)> copyToPasteboard);
    void setPicked(QSet<UserID> picked);
    void setCreating(bool creating);
    void setCopyingLink(bool copying);
    void rebuild();

    QPointer<PartiesStore> m_store;
    QPointer<ContactsSyncEngine> m_contacts;
    std::optional<PartyID> m_preferredPartyID;
    QSet<UserID> m_initialPicks;
    std::function<void()> m_onStart;
    std::function<void(const QString &)> m_copyToPasteboard;

    QSet<UserID> m_picked;
    bool m_creating = false;
    bool m_copyingLink = false;
    View m_view;
    KeyedListModel *m_people;
    KeyedListModel *m_crew;
    KeyedListModel *m_startPreview;
};

} // namespace hv::createhang
