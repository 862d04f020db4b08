#pragma once

#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/PartyInviteRecords.h"
#include "Features/Onboarding/InviteLink.h"
#include "Networking/Rest/WireRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace hv {
class FullAppInvitesAPI;
class PendingFriendInviteVault;
} // namespace hv

namespace hv::onboarding {

//! Opens invite links, previews and accepts party and friend invites, and brings back invites that could
//! not be handled at once (a friend link opened while signed out, a pending party invite, a copied link).
//! Every redemption has a generation: an answer that arrives after a newer redemption began is dropped.
class FullAppInviteModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::onboarding::FullAppInviteModel::PhaseKind phaseKind READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY phaseChanged)
    Q_PROPERTY(bool presented READ isPresented NOTIFY presentedChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY sourceChanged)

public:
    enum class PhaseKind { Idle, Loading, Preview, Joining, Joined, FriendPreview, AcceptingFriend, FriendAccepted, Failed };
    Q_ENUM(PhaseKind)

    struct Idle {};
    struct Loading {};
    struct Preview { InvitePreviewDTO invite; };
    struct Joining { InvitePreviewDTO invite; };
    struct Joined { PartyDTO party; };
    struct FriendPreview { FriendInvitePreviewDTO invite; };
    struct AcceptingFriend { FriendInvitePreviewDTO invite; };
    struct FriendAccepted { FriendAcceptedDTO result; };
    struct Failed { QString text; };
    // Alternatives in the order of PhaseKind.
    using Phase = std::variant<Idle, Loading, Preview, Joining, Joined, FriendPreview, AcceptingFriend, FriendAccepted, Failed>;

    struct PartySource { QString token; friend bool operator==(const PartySource &, const PartySource &) = default; };
    struct FriendSource { QString token; friend bool operator==(const FriendSource &, const FriendSource &) = default; };
    struct PendingSource { QUuid id; friend bool operator==(const PendingSource &, const PendingSource &) = default; };
    using Source = std::variant<PartySource, FriendSource, PendingSource>;

    //! The plain text on the clipboard, if any.
    using ClipboardReader = std::function<std::optional<QString>()>;
    //! Reads and sets the once-per-installation flag of the clipboard look.
    struct ClipboardFlag
    {
        std::function<bool()> isSet;
        std::function<void()> set;
    };

    FullAppInviteModel(std::shared_ptr<const FullAppInvitesAPI> api,
                       std::shared_ptr<PendingFriendInviteVault> vault,
                       ClipboardReader clipboard = {},
                       ClipboardFlag clipboardFlag = {},
                       QObject *parent = nullptr);
    ~FullAppInviteModel() override;

    const Phase &phase() const { return m_phase; }
    PhaseKind phaseKind() const { return PhaseKind(m_phase.index()); }
    QString failureText() const;
    bool isPresented() const { return m_presented; }
    const std::optional<Source> &source() const { return m_source; }
    quint64 generation() const { return m_generation; }
    QUuid redemptionID() const { return m_redemptionID; }
    bool deferredChecked() const { return m_deferredChecked; }
    bool canRetry() const { return m_source.has_value(); }
    //! What the current link is an invite to, as far as it says: from its source, or for a refused link from its
    //! path; nothing for a link that says neither.
    std::optional<InviteLink::Destination::Kind> linkKind() const { return m_linkKind; }

    QCoro::Task<void> openLink(QString url);
    QCoro::Task<void> resumePendingFriendInvite();
    QCoro::Task<void> checkDeferredInvite(std::optional<QString> bearer);
    QCoro::Task<void> acceptPartyInvite(std::optional<QString> bearer);
    QCoro::Task<bool> acceptFriendInvite(std::optional<QString> bearer);
    //! Leaves the model's state alone; fails with a 401 at once without a bearer token.
    QCoro::Task<FriendInviteDTO> createFriendInvite(std::optional<QString> bearer);
    QCoro::Task<void> retry();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void phaseChanged();
    void presentedChanged();
    void sourceChanged();

private:
    void begin(std::optional<Source> source);
    QCoro::Task<void> loadPreview();
    void showPendingInvite(const PendingInviteDTO &invite);
    std::optional<QString> clipboardInviteURL();
    void clearStaleFriendInvite(const std::exception_ptr &error);
    //! A preview's failure as the user reads it; a link the server does not know or has let lapse also loses its
    //! source, since trying it again can never work.
    void failPreview(const std::exception_ptr &error);
    void setPhase(Phase phase);
    void setPresented(bool presented);
    void clearVault();
    bool isFriendSource() const { return m_source && std::holds_alternative<FriendSource>(*m_source); }

    std::shared_ptr<const FullAppInvitesAPI> m_api;
    std::shared_ptr<PendingFriendInviteVault> m_vault;
    ClipboardReader m_clipboard;
    ClipboardFlag m_clipboardFlag;
    Phase m_phase = Idle{};
    bool m_presented = false;
    std::optional<Source> m_source;
    std::optional<InviteLink::Destination::Kind> m_linkKind;
    quint64 m_generation = 0;
    QUuid m_redemptionID = QUuid::createUuid();
    bool m_deferredChecked = false;
};

} // namespace hv::onboarding
