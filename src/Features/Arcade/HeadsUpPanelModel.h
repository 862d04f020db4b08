#pragma once

#include "CoreModels/ArcadeRecords.h"
#include "DesignSystem/KeyedListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

namespace hv {

class ArcadeStore;

//! The line above every phase: the turn, the category and the timer.
struct HeadsUpHeader
{
    Q_GADGET
    QML_VALUE_TYPE(headsUpHeader)

    Q_PROPERTY(QString category MEMBER category)
    Q_PROPERTY(QString turnText MEMBER turnText)
    Q_PROPERTY(bool timerVisible MEMBER timerVisible)
    Q_PROPERTY(bool hasDeadline MEMBER hasDeadline)

public:
    QString category;
    QString turnText;
    bool timerVisible = false;
    bool hasDeadline = false;

    bool operator==(const HeadsUpHeader &) const = default;
};

//! The ready screen: who guesses next.
struct HeadsUpReady
{
    Q_GADGET
    QML_VALUE_TYPE(headsUpReady)

    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString avatarName MEMBER avatarName)

public:
    QString title;
    QString subtitle;
    QString avatarName;

    bool operator==(const HeadsUpReady &) const = default;
};

//! The playing screen: the word for the clue givers, the tally, and whether the viewer guesses.
struct HeadsUpPlay
{
    Q_GADGET
    QML_VALUE_TYPE(headsUpPlay)

    Q_PROPERTY(bool youAreGuesser MEMBER youAreGuesser)
    Q_PROPERTY(QString clueLine MEMBER clueLine)
    //! The word for the clue givers; an ellipsis while the server sends none.
    Q_PROPERTY(QString word MEMBER word)
    Q_PROPERTY(int wordIndex MEMBER wordIndex)
    Q_PROPERTY(int gotCount MEMBER gotCount)
    Q_PROPERTY(int passCount MEMBER passCount)

public:
    bool youAreGuesser = false;
    QString clueLine;
    QString word;
    int wordIndex = 0;
    int gotCount = 0;
    int passCount = 0;

    bool operator==(const HeadsUpPlay &) const = default;
};

//! The rules of the Heads Up panel over the party's arcade store: the texts of the ready, playing and turn-end
//! screens, the tally, the countdown, and the one action, a mark of the word shown at the moment of the tap.
//! Holds no state of its own: everything follows the newest game.
class HeadsUpPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(hv::HeadsUpHeader header READ header NOTIFY headerChanged FINAL)
    Q_PROPERTY(hv::HeadsUpReady ready READ ready NOTIFY readyChanged FINAL)
    Q_PROPERTY(hv::HeadsUpPlay play READ play NOTIFY playChanged FINAL)
    Q_PROPERTY(QString turnEndTitle READ turnEndTitle NOTIFY turnEndTitleChanged FINAL)
    //! Per played word, in the server's order: key (its place), word, correct.
    Q_PROPERTY(hv::KeyedListModel *results READ results CONSTANT FINAL)

public:
    //! None without a Heads Up game.
    enum class Phase { None, Ready, Playing, TurnEnd, Podium };
    Q_ENUM(Phase)

    explicit HeadsUpPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    const HeadsUpHeader &header() const { return m_header; }
    const HeadsUpReady &ready() const { return m_ready; }
    const HeadsUpPlay &play() const { return m_play; }
    QString turnEndTitle() const { return m_turnEndTitle; }
    KeyedListModel *results() const { return m_results; }

    //! Whole seconds to the deadline on the server's clock, rounded up; 0 without one or past it.
    Q_INVOKABLE int countdownSeconds() const;
    //! Whether the guesser's countdown shows in the warning colour: ten seconds or fewer.
    Q_INVOKABLE static bool countdownUrgent(int seconds) { return seconds <= 10; }

    //! Marks the word shown now; never gated, so a second tap sends a second mark of the same word.
    Q_INVOKABLE void mark(bool correct);

Q_SIGNALS:
    void phaseChanged();
    void headerChanged();
    void readyChanged();
    void playChanged();
    void turnEndTitleChanged();

private:
    const HeadsUpGameDTO *payload() const;
    //! "You" for the guesser's own screen, else the guesser's name, "Someone" when not among the players.
    QString guesserName() const;
    //! Works out every part and the list again from the store; each notifies on its own.
    void rebuild();

    QPointer<ArcadeStore> m_store;
    Phase m_phase = Phase::None;
    HeadsUpHeader m_header;
    HeadsUpReady m_ready;
    HeadsUpPlay m_play;
    QString m_turnEndTitle;
    KeyedListModel *m_results;
};

} // namespace hv
