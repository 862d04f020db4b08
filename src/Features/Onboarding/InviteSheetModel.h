#pragma once

#include "Features/Onboarding/FullAppInviteModel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <functional>
#include <optional>

namespace hv::onboarding {

//! The invite sheet's face of the invite model: which block the current phase shows, with its texts, and one
//! model call per button. It keeps no state of its own.
class InviteSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(Block block READ block NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString friendName READ friendName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)

public:
    enum class Block { Loading, PartyPreview, PartyConfirmation, FriendPreview, FriendConfirmation, Failure };
    Q_ENUM(Block)

    //! The signed-in account's token at the moment of the call, or none.
    using Bearer = std::function<std::optional<QString>()>;
    //! Awaited once after a friend invite was accepted (so that the new friend is listed).
    using FriendAccepted = std::function<QCoro::Task<void>()>;

    InviteSheetModel(FullAppInviteModel *model, Bearer bearer, FriendAccepted onFriendAccepted, QObject *parent = nullptr);

    Block block() const;
    QString title() const;
    //! The block's main line: who invited, the confirmation, or the failure message.
    QString headline() const;
    //! The line under it: the party's label, or the friend preview's explanation.
    QString detail() const;
    QString friendName() const;
    bool busy() const;
    bool canRetry() const { return m_model && m_model->canRetry(); }

    //! "Close" and "Done".
    Q_INVOKABLE void close();
    //! "Accept invite".
    Q_INVOKABLE void acceptParty();
    //! "Add friend".
    Q_INVOKABLE void addFriend();
    //! "Try again".
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runAddFriend(QPointer<FullAppInviteModel> model, std::optional<QString> bearer,
                                          FriendAccepted onFriendAccepted);

    QPointer<FullAppInviteModel> m_model;
    Bearer m_bearer;
    FriendAccepted m_onFriendAccepted;
};

} // namespace hv::onboarding
