#pragma once

#include "CoreModels/ArcadeRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <qqmlintegration.h>

namespace hv {

class ArcadeStore;

//! The rules of the Heads Up panel over the party's arcade store: the texts of the ready, playing and turn-end
//! screens, the tally, the countdown, and the one action, a mark of the word shown at the moment of the tap.
//! Holds no state: everything follows the newest game.
class HeadsUpPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(QString phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString category READ category NOTIFY changed FINAL)
    Q_PROPERTY(QString turnText READ turnText NOTIFY changed FINAL)
    Q_PROPERTY(bool timerVisible READ timerVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool hasDeadline READ hasDeadline NOTIFY changed FINAL)
    Q_PROPERTY(bool youAreGuesser READ youAreGuesser NOTIFY changed FINAL)
    Q_PROPERTY(QString readyTitle READ readyTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString readySubtitle READ readySubtitle NOTIFY changed FINAL)
    Q_PROPERTY(QString readyAvatarName READ readyAvatarName NOTIFY changed FINAL)
    Q_PROPERTY(QString clueLine READ clueLine NOTIFY changed FINAL)
    Q_PROPERTY(QString word READ word NOTIFY changed FINAL)
    Q_PROPERTY(int wordIndex READ wordIndex NOTIFY changed FINAL)
    Q_PROPERTY(int gotCount READ gotCount NOTIFY changed FINAL)
    Q_PROPERTY(int passCount READ passCount NOTIFY changed FINAL)
    Q_PROPERTY(QString turnEndTitle READ turnEndTitle NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList results READ results NOTIFY changed FINAL)

public:
    explicit HeadsUpPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    //! "ready", "playing", "turn_end" or "podium"; empty without a Heads Up game.
    QString phase() const;
    QString category() const;
    QString turnText() const;
    bool timerVisible() const;
    bool hasDeadline() const;
    bool youAreGuesser() const;
    //! "You" for the guesser's own screen, else the guesser's name, "Someone" when not among the players.
    QString guesserName() const;
    QString readyTitle() const;
    QString readySubtitle() const;
    QString readyAvatarName() const;
    QString clueLine() const;
    //! The word for the clue givers; an ellipsis while the server sends none.
    QString word() const;
    int wordIndex() const;
    int gotCount() const;
    int passCount() const;
    QString turnEndTitle() const;
    //! {word, correct} per played word, in the server's order.
    QVariantList results() const;

    //! Whole seconds to the deadline on the server's clock, rounded up; 0 without one or past it.
    Q_INVOKABLE int countdownSeconds() const;

    //! Marks the word shown now; never gated, so a second tap sends a second mark of the same word.
    Q_INVOKABLE void mark(bool correct);

Q_SIGNALS:
    void changed();

private:
    const HeadsUpGameDTO *payload() const;

    QPointer<ArcadeStore> m_store;
};

} // namespace hv
