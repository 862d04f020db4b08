#pragma once

#include "Async/Clock.h"
#include "CoreModels/DrawingRecords.h"
#include "DesignSystem/KeyedListModel.h"
#include "Features/Sketch/DrawingCelebration.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv {

class DrawingGameStore;

//! The frame around every phase: whether there is a game, the key that replaces the phase's view, the stage's
//! tint, End for players, the turn and its timer.
struct DrawingFrame
{
    Q_GADGET
    QML_VALUE_TYPE(drawingFrame)

    Q_PROPERTY(bool visible MEMBER visible)
    //! "choosing-3", "drawing-3", "turnEnd-3" or "podium": changes exactly with the phase or the turn.
    Q_PROPERTY(QString stageKey MEMBER stageKey)
    //! A theme colour's name, or empty for none.
    Q_PROPERTY(QString stageTint MEMBER stageTint)
    Q_PROPERTY(bool endVisible MEMBER endVisible)
    Q_PROPERTY(QString turnText MEMBER turnText)
    Q_PROPERTY(bool timerVisible MEMBER timerVisible)
    Q_PROPERTY(double deadlineMs MEMBER deadlineMs)
    //! The phase's full length in seconds: the timer's ring is full with this much left.
    Q_PROPERTY(double timerTotal MEMBER timerTotal)

public:
    bool visible = false;
    QString stageKey;
    QString stageTint;
    bool endVisible = false;
    QString turnText;
    bool timerVisible = false;
    double deadlineMs = 0;
    double timerTotal = 0;

    bool operator==(const DrawingFrame &) const = default;
};

//! The word choice and the waiting view: who draws, and in which order everyone does.
struct DrawingChoosing
{
    Q_GADGET
    QML_VALUE_TYPE(drawingChoosing)

    Q_PROPERTY(QString drawerName MEMBER drawerName)
    Q_PROPERTY(QString pickingText MEMBER pickingText)
    Q_PROPERTY(QString drawOrderText MEMBER drawOrderText)

public:
    QString drawerName;
    QString pickingText;
    QString drawOrderText;

    bool operator==(const DrawingChoosing &) const = default;
};

//! The live turn's header and the guessed note: who draws, the word or its mask.
struct DrawingLive
{
    Q_GADGET
    QML_VALUE_TYPE(drawingLive)

    Q_PROPERTY(QString drawerLabel MEMBER drawerLabel)
    Q_PROPERTY(QString word MEMBER word)
    Q_PROPERTY(QString maskText MEMBER maskText)
    Q_PROPERTY(QString maskAccessibleName MEMBER maskAccessibleName)
    Q_PROPERTY(QString gotItText MEMBER gotItText)

public:
    QString drawerLabel;
    QString word;
    QString maskText;
    QString maskAccessibleName;
    QString gotItText;

    bool operator==(const DrawingLive &) const = default;
};

//! The turn end's reveal and the podium's action.
struct DrawingResults
{
    Q_GADGET
    QML_VALUE_TYPE(drawingResults)

    Q_PROPERTY(bool hasSummary MEMBER hasSummary)
    Q_PROPERTY(QString revealWord MEMBER revealWord)
    Q_PROPERTY(QString nextUpText MEMBER nextUpText)
    Q_PROPERTY(bool playAgainVisible MEMBER playAgainVisible)

public:
    bool hasSummary = false;
    QString revealWord;
    QString nextUpText;
    bool playAgainVisible = false;

    bool operator==(const DrawingResults &) const = default;
};

//! The rules of the Sketch panel over the party's drawing store: which phase view shows and its stage tint, the
//! header and its timer, the word choice and the waiting view, the live turn's word or mask, feed and bottom area
//! by role, the turn end's reveal and awards, the podium, and the celebration of the viewer's own right guess (a
//! part of its own). The panel renders these; every game action goes to the store.
class DrawingPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen over the party's Sketch store")
    Q_PROPERTY(PhaseView phaseView READ phaseView NOTIFY phaseViewChanged FINAL)
    Q_PROPERTY(Role role READ role NOTIFY roleChanged FINAL)
    Q_PROPERTY(hv::DrawingFrame frame READ frame NOTIFY frameChanged FINAL)
    Q_PROPERTY(hv::DrawingChoosing choosing READ choosing NOTIFY choosingChanged FINAL)
    Q_PROPERTY(hv::DrawingLive live READ live NOTIFY liveChanged FINAL)
    Q_PROPERTY(hv::DrawingResults results READ results NOTIFY resultsChanged FINAL)
    //! The drawer's three words: key (the place), word.
    Q_PROPERTY(hv::KeyedListModel *wordChoices READ wordChoices CONSTANT FINAL)
    //! The newest three guesses, oldest first: key (the entry's id), kind, speaker, text, and line (the row as the
    //! feed draws it, in styled text with the speaker and the guess escaped).
    Q_PROPERTY(hv::KeyedListModel *feedRows READ feedRows CONSTANT FINAL)
    //! By points, highest first: key (the user), name, avatarName, points, drawer.
    Q_PROPERTY(hv::KeyedListModel *awardRows READ awardRows CONSTANT FINAL)
    //! By score, highest first: key (the user), rank, name, avatarName, score, badge, badgeText.
    Q_PROPERTY(hv::KeyedListModel *podiumRows READ podiumRows CONSTANT FINAL)
    //! The drawer's colours: key (the place), colour.
    Q_PROPERTY(hv::KeyedListModel *palette READ palette CONSTANT FINAL)
    Q_PROPERTY(hv::DrawingCelebration *celebration READ celebration CONSTANT FINAL)

public:
    //! Which view the phase shows; NoView without a game.
    enum class PhaseView { NoView, Choose, Waiting, Live, TurnEnd, Podium };
    Q_ENUM(PhaseView)
    //! The viewer's part in the live turn; NoRole without a game.
    enum class Role { NoRole, Drawer, Guessed, Guesser, Watcher };
    Q_ENUM(Role)
    enum class FeedKind { Guess, Close, Correct };
    Q_ENUM(FeedKind)

    DrawingPanelModel(DrawingGameStore &store, Clock &clock, QObject *parent = nullptr);

    PhaseView phaseView() const { return m_phaseView; }
    Role role() const { return m_role; }
    const DrawingFrame &frame() const { return m_frame; }
    const DrawingChoosing &choosing() const { return m_choosing; }
    const DrawingLive &live() const { return m_live; }
    const DrawingResults &results() const { return m_results; }
    KeyedListModel *wordChoices() const { return m_wordChoices; }
    KeyedListModel *feedRows() const { return m_feedRows; }
    KeyedListModel *awardRows() const { return m_awardRows; }
    KeyedListModel *podiumRows() const { return m_podiumRows; }
    KeyedListModel *palette() const { return m_palette; }
    DrawingCelebration *celebration() const { return m_celebration; }

    bool viewerGuessedThisTurn() const;
    std::optional<quint64> viewerCloseGuessID() const;

    //! Seconds left until the phase's deadline on the server's clock, for the timer's ring.
    Q_INVOKABLE double secondsLeft() const;
    //! Whether a typed guess would go out: the store trims it the same way and drops it when nothing is left, so
    //! the send button is never enabled for a guess that sends nothing.
    Q_INVOKABLE bool canSendGuess(const QString &text) const;
    //! Hands a typed guess to the store as typed; the store trims it and drops it when empty.
    Q_INVOKABLE void submitGuess(const QString &text);
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void end();
    Q_INVOKABLE void playAgain();

Q_SIGNALS:
    void phaseViewChanged();
    void roleChanged();
    void frameChanged();
    void choosingChanged();
    void liveChanged();
    void resultsChanged();
    //! A new phase or turn: a half-typed guess goes.
    void stageKeyChangedTo(const QString &key);

private:
    const DrawingGameDTO *game() const;
    void gameChanged();
    //! Works out every part and list again from the store; each notifies on its own.
    void rebuild();
    DrawingFrame makeFrame() const;
    DrawingChoosing makeChoosing() const;
    DrawingLive makeLive() const;
    DrawingResults makeResults() const;
    QList<QVariantMap> feedRowMaps() const;
    QList<QVariantMap> awardRowMaps() const;
    QList<QVariantMap> podiumRowMaps() const;

    QPointer<DrawingGameStore> m_store;
    PhaseView m_phaseView = PhaseView::NoView;
    Role m_role = Role::NoRole;
    DrawingFrame m_frame;
    DrawingChoosing m_choosing;
    DrawingLive m_live;
    DrawingResults m_results;
    KeyedListModel *m_wordChoices;
    KeyedListModel *m_feedRows;
    KeyedListModel *m_awardRows;
    KeyedListModel *m_podiumRows;
    KeyedListModel *m_palette;
    DrawingCelebration *m_celebration;
};

} // namespace hv
