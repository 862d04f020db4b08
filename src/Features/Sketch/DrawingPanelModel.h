#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/DrawingRecords.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace hv {

class DrawingGameStore;

//! The rules of the Sketch panel over the party's drawing store: which phase view shows and its stage tint, the
//! header and its timer, the word choice and the waiting view, the live turn's word or mask, feed and bottom area
//! by role, the turn end's reveal and awards, the podium, and the 1.6 s celebration of the viewer's own right
//! guess (none with reduce motion). The panel renders these; every game action goes to the store.
class DrawingPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen over the party's Sketch store")
    Q_PROPERTY(bool visible READ visible NOTIFY changed FINAL)
    Q_PROPERTY(QString stageKey READ stageKey NOTIFY changed FINAL)
    Q_PROPERTY(QString phaseView READ phaseView NOTIFY changed FINAL)
    Q_PROPERTY(QString stageTint READ stageTint NOTIFY changed FINAL)
    Q_PROPERTY(bool endVisible READ endVisible NOTIFY changed FINAL)
    Q_PROPERTY(QString turnText READ turnText NOTIFY changed FINAL)
    Q_PROPERTY(bool timerVisible READ timerVisible NOTIFY changed FINAL)
    Q_PROPERTY(double deadlineMs READ deadlineMs NOTIFY changed FINAL)
    Q_PROPERTY(double timerTotal READ timerTotal NOTIFY changed FINAL)
    Q_PROPERTY(QStringList wordChoices READ wordChoices NOTIFY changed FINAL)
    Q_PROPERTY(QString drawerName READ drawerName NOTIFY changed FINAL)
    Q_PROPERTY(QString pickingText READ pickingText NOTIFY changed FINAL)
    Q_PROPERTY(QString drawOrderText READ drawOrderText NOTIFY changed FINAL)
    Q_PROPERTY(QString drawerLabel READ drawerLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString word READ word NOTIFY changed FINAL)
    Q_PROPERTY(QString maskText READ maskText NOTIFY changed FINAL)
    Q_PROPERTY(QString maskAccessibleName READ maskAccessibleName NOTIFY changed FINAL)
    Q_PROPERTY(QString role READ role NOTIFY changed FINAL)
    Q_PROPERTY(QString gotItText READ gotItText NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList feedRows READ feedRows NOTIFY changed FINAL)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed FINAL)
    Q_PROPERTY(QString revealWord READ revealWord NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList awardRows READ awardRows NOTIFY changed FINAL)
    Q_PROPERTY(QString nextUpText READ nextUpText NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList podiumRows READ podiumRows NOTIFY changed FINAL)
    Q_PROPERTY(bool playAgainVisible READ playAgainVisible NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList palette READ palette CONSTANT FINAL)
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kCelebration{1600};

    DrawingPanelModel(DrawingGameStore &store, Clock &clock, QObject *parent = nullptr);

    bool visible() const;
    //! "choosing-3", "drawing-3", "turnEnd-3" or "podium": changes exactly with the phase or the turn.
    QString stageKey() const;
    //! "choose", "waiting", "live", "turnEnd" or "podium"; empty without a game.
    QString phaseView() const;
    //! A theme colour's name, or empty for none.
    QString stageTint() const;
    bool endVisible() const;
    QString turnText() const;
    bool timerVisible() const;
    double deadlineMs() const;
    //! The phase's full length in seconds: the timer's ring is full with this much left.
    double timerTotal() const;
    QStringList wordChoices() const;
    QString drawerName() const;
    QString pickingText() const;
    QString drawOrderText() const;
    QString drawerLabel() const;
    QString word() const;
    QString maskText() const;
    QString maskAccessibleName() const;
    //! "drawer", "guessed", "guesser" or "watcher".
    QString role() const;
    QString gotItText() const;
    //! The newest three guesses, oldest first: {id, kind, speaker, text}.
    QVariantList feedRows() const;
    bool hasSummary() const;
    QString revealWord() const;
    //! {userId, name, avatarName, points, drawer} by points, highest first.
    QVariantList awardRows() const;
    QString nextUpText() const;
    //! {userId, rank, name, avatarName, score, medal, badgeOpacity, badgeTextColor} by score, highest first.
    QVariantList podiumRows() const;
    bool playAgainVisible() const;
    QVariantList palette() const;
    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    bool viewerGuessedThisTurn() const;
    std::optional<quint64> viewerCloseGuessID() const;

    //! The display name of `user` among the players, "Someone" when absent.
    static QString playerName(const DrawingGameDTO &game, const UserID &user);
    //! The first word of `name`, or the name itself when it has none.
    static QString firstName(const QString &name);
    static QString spacedLetters(const QString &text);
    static QColor medalColor(int position);

    //! Seconds left until the phase's deadline on the server's clock, for the timer's ring.
    Q_INVOKABLE double secondsLeft() const;
    //! Hands a typed guess to the store as typed; the store trims it and drops it when empty.
    Q_INVOKABLE void submitGuess(const QString &text);
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void end();
    Q_INVOKABLE void playAgain();

Q_SIGNALS:
    void changed();
    void celebratingChanged();
    void reduceMotionChanged();
    //! A new phase or turn: a half-typed guess goes.
    void stageKeyChangedTo(const QString &key);

private:
    const DrawingGameDTO *game() const;
    void gameChanged();
    void setCelebrating(bool celebrating);

    QPointer<DrawingGameStore> m_store;
    Clock &m_clock;
    QString m_lastStageKey;
    bool m_lastGuessed = false;
    bool m_celebrating = false;
    bool m_reduceMotion = false;
    TaskHandle m_celebration;
};

} // namespace hv
