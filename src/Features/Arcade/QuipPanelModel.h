#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ArcadeRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <qqmlintegration.h>

#include <stop_token>

namespace hv {

class ArcadeStore;

//! The rules of the Quip panel over the party's arcade store: the answer draft (seeded from the server's copy,
//! at most 100 user-perceived characters), who is still writing or deciding, the entries to vote on and the
//! results, and the short celebration when the viewer's answer tops a prompt. A new phase or prompt starts the
//! draft and the celebration afresh.
class QuipPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(QString phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString headerText READ headerText NOTIFY changed FINAL)
    Q_PROPERTY(bool hasDeadline READ hasDeadline NOTIFY changed FINAL)
    Q_PROPERTY(double windowSeconds READ windowSeconds NOTIFY changed FINAL)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed FINAL)
    Q_PROPERTY(bool youArePlayer READ youArePlayer NOTIFY changed FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed FINAL)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed FINAL)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed FINAL)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool submitted READ submitted NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList readyDots READ readyDots NOTIFY changed FINAL)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList results READ results NOTIFY changed FINAL)
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr int kAnswerLimit = 100;
    static constexpr std::chrono::milliseconds kCelebration{1600};

    QuipPanelModel(ArcadeStore &store, Clock &clock, QObject *parent = nullptr);

    //! "writing", "voting", "results" or "podium"; empty without a Quip game.
    QString phase() const;
    QString headerText() const;
    bool hasDeadline() const;
    //! The full length of the timer bar: 75 s while writing, 35 s while voting.
    double windowSeconds() const;
    QString prompt() const;
    bool youArePlayer() const;

    QString draft() const { return m_draft; }
    //! Keeps at most 100 user-perceived characters.
    void setDraft(const QString &text);
    QString counterText() const;
    QString submitLabel() const;
    bool submitEnabled() const;
    //! The server holds an answer of the viewer's.
    bool submitted() const;

    //! {userId, name, done} per player: done is answered while writing, voted while voting.
    QVariantList readyDots() const;
    QString progressText() const;
    //! {id, text, mine, selected, enabled, accessibleName, identifier} per entry, in the server's order.
    QVariantList entries() const;
    //! {text, top, gained, pointsText, authorName, authorAvatarName, voters, voteCount} per result, as received.
    QVariantList results() const;

    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! Sends the draft as it stands; the store trims it and sends nothing when it is blank.
    Q_INVOKABLE void submit();
    //! Votes for an entry, unless it is the viewer's own or the viewer only watches.
    Q_INVOKABLE void vote(qint64 entryID);

Q_SIGNALS:
    void changed();
    void celebratingChanged();
    void reduceMotionChanged();
    //! The answer field should give up the keyboard.
    void answerFieldUnfocused();

private:
    const QuipGameDTO *payload() const;
    void follow();
    QString nameOf(const UserID &id) const;
    void setCelebrating(bool celebrating);
    static QCoro::Task<void> celebrate(QPointer<QuipPanelModel> self, std::stop_token token);

    QPointer<ArcadeStore> m_store;
    Clock &m_clock;
    QString m_draft;
    QString m_sceneKey;
    bool m_celebrating = false;
    bool m_reduceMotion = false;
    TaskHandle m_celebration;
};

} // namespace hv
