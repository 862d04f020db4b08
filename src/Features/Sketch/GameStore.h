#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/ImposterRecords.h"
#include "Features/Arcade/GameKit.h"
#include "Networking/Signaling/GameSignaling.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>

namespace hv {

//! The client side of one party's Imposter game. The back end owns the round, the phase, the word, the votes and
//! the outcome; the store mirrors the newest state of its party and sends the viewer's four requests behind one
//! busy gate, applying the state each reply carries. Lives on the main thread.
class GameStore : public GameStoreBase
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen for its party")
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY gameChanged FINAL)

public:
    GameStore(PartyID party, UserID viewer, GameSignaling &signaling, QObject *parent = nullptr);
    ~GameStore() override;

    const PartyID &party() const { return m_party; }
    const UserID &viewer() const { return m_viewer; }
    const std::optional<ImposterGameDTO> &game() const { return m_game; }
    bool hasGame() const { return m_game.has_value(); }

    //! Follows the party's Imposter feed until it ends or `token` stops; one observation per store.
    QCoro::Task<void> observe(std::stop_token token = {});

    QCoro::Task<void> start();
    QCoro::Task<void> callVote();
    //! Votes for `suspect`; the back end, not the store, decides whether that vote counts.
    QCoro::Task<void> vote(UserID suspect);
    QCoro::Task<void> end();

    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestCallVote();
    Q_INVOKABLE void requestVote(const QString &userID);
    Q_INVOKABLE void requestEnd();

Q_SIGNALS:
    void gameChanged();

private:
    //! Runs the request `make(store)` starts behind the busy gate and applies the state its reply carries.
    template <class Make> QCoro::Task<void> perform(Make make);
    void setGame(std::optional<ImposterGameDTO> game);
    //! Whether every list of `game` fits a party; a state past that is refused.
    static bool fits(const std::optional<ImposterGameDTO> &game);

    const PartyID m_party;
    const UserID m_viewer;
    GameSignaling &m_signaling;

    std::optional<ImposterGameDTO> m_game;
};

} // namespace hv
