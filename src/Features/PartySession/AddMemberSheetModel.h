#pragma once

#include "Async/Clock.h"
#include "Async/TaskGroup.h"
#include "Async/TaskHandle.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/PartySession/PartySessionPorts.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <qqmlintegration.h>

#include <memory>
#include <optional>

namespace hv::partysession {

//! What the add-member sheet shows, from the parties store and the address-book matches: the members in
//! the call, the members to ring and the people to add (each an invite circle), and the invite link to
//! copy or share. Built each time the sheet is presented; it mints one invite for that presentation.
class AddMemberSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the screen that presents the sheet")
    Q_PROPERTY(hv::KeyedListModel *inCall READ inCall CONSTANT)
    Q_PROPERTY(hv::KeyedListModel *ringToJoin READ ringToJoin CONSTANT)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY changed)
    Q_PROPERTY(bool showsDivider READ showsDivider NOTIFY changed)
    Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY changed)
    Q_PROPERTY(QString inviteURL READ inviteURL NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(int copyBounce READ copyBounce NOTIFY changed)
    Q_PROPERTY(QUrl shareURL READ shareURL NOTIFY changed)

public:
    enum class Badge { InCall, Ring, Add, Busy };
    Q_ENUM(Badge)

    static constexpr double kTallestFixedHeight = 620;
    static constexpr auto kCopiedFor = std::chrono::milliseconds(1500);

    //! The heights the sheet offers for its measured content: one fitted height (rounded up to 8), or 620
    //! and the full height for tall content; before the first measurement, the medium and full heights.
    struct OfferedHeights
    {
        std::optional<double> fitted;
        bool medium = false;
        bool large = false;
        bool operator==(const OfferedHeights &) const = default;
    };
    static OfferedHeights offeredHeights(double contentHeight);
    //! The height a desktop sheet opens at, within `available`.
    Q_INVOKABLE static double sheetHeight(double contentHeight, double available);
    //! The first word of a name, or the whole name when it has none.
    static QString firstName(const QString &name);

    AddMemberSheetModel(SessionPartiesPort *parties,
                        SessionContactsPort *contacts,
                        UserID viewer,
                        QUrl inviteLinkBase,
                        std::shared_ptr<Clock> clock,
                        QObject *parent = nullptr);
    ~AddMemberSheetModel() override;

    KeyedListModel *inCall() { return &m_inCall; }
    KeyedListModel *ringToJoin() { return &m_ringToJoin; }
    bool showsEmptyState() const { return m_showsEmptyState; }
    bool showsDivider() const { return m_showsDivider; }
    QString actionError() const { return m_actionError; }
    bool hasInvite() const { return m_invite.has_value(); }
    QString inviteURL() const { return m_invite ? m_invite->url : QString(); }
    bool copied() const { return m_copied; }
    int copyBounce() const { return m_copyBounce; }
    //! The invite's link, or the configured invite base when there is none or it is not a valid URL.
    QUrl shareURL() const;
    bool isAdding(const UserID &user) const { return m_adding.contains(user); }

    //! The tap of a row: rings a member or adds a person (busy rows and members in the call do nothing).
    Q_INVOKABLE void activate(const QString &key);
    //! Copies the invite link; the confirmation shows for 1.5 s.
    Q_INVOKABLE void copyLink(bool reduceMotion);
    //! The e-mail that shares the link ("More"), since the desktop has no share sheet.
    Q_INVOKABLE QUrl shareMailURL() const;

Q_SIGNALS:
    void changed();

private:
    void refresh();
    QCoro::Task<void> mint(std::stop_token token);
    QCoro::Task<void> add(UserID user);
    QCoro::Task<void> resetCopied(std::stop_token token);

    QPointer<SessionPartiesPort> m_parties;
    QPointer<SessionContactsPort> m_contacts;
    UserID m_viewer;
    QUrl m_inviteLinkBase;
    std::shared_ptr<Clock> m_clock;
    KeyedListModel m_inCall;
    KeyedListModel m_ringToJoin;
    bool m_showsEmptyState = false;
    bool m_showsDivider = false;
    QString m_actionError;
    std::optional<InviteDTO> m_invite;
    bool m_copied = false;
    int m_copyBounce = 0;
    QSet<UserID> m_adding;
    TaskHandle m_mint;
    //! The pending ends of the copy confirmation, stopped with the model.
    TaskGroup m_copiedResets;
};

} // namespace hv::partysession
