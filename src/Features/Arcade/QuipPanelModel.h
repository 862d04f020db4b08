#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ArcadeRecords.h"
#include "DesignSystem/KeyedListModel.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qqmlintegration.h>

#include <stop_token>

namespace hv {

class ArcadeStore;

//! The line above the answers: the prompt's place and its timer, the prompt, and whether the viewer plays.
struct QuipHeader
{
    Q_GADGET
    QML_VALUE_TYPE(quipHeader)

    Q_PROPERTY(QString headerText MEMBER headerText)
    Q_PROPERTY(bool hasDeadline MEMBER hasDeadline)
    //! The full length of the timer bar: 75 s while writing, 35 s while voting.
    Q_PROPERTY(double windowSeconds MEMBER windowSeconds)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(bool youArePlayer MEMBER youArePlayer)

public:
    QString headerText;
    bool hasDeadline = false;
    double windowSeconds = 75;
    QString prompt;
    bool youArePlayer = false;

    bool operator==(const QuipHeader &) const = default;
};

//! The answer field's companions: the counter and the submit button.
struct QuipComposer
{
    Q_GADGET
    QML_VALUE_TYPE(quipComposer)

    Q_PROPERTY(QString counterText MEMBER counterText)
    Q_PROPERTY(QString submitLabel MEMBER submitLabel)
    Q_PROPERTY(bool submitEnabled MEMBER submitEnabled)
    //! The server holds an answer of the viewer's.
    Q_PROPERTY(bool submitted MEMBER submitted)

public:
    QString counterText;
    QString submitLabel;
    bool submitEnabled = false;
    bool submitted = false;

    bool operator==(const QuipComposer &) const = default;
};

//! The rules of the Quip panel over the party's arcade store: the answer draft (seeded from the server's copy,
//! at most 100 user-perceived characters), who is still writing or deciding, the entries to vote on and the
//! results, and the short celebration when the viewer's answer tops a prompt. A new phase or prompt starts the
//! draft and the celebration afresh.
class QuipPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(hv::QuipHeader header READ header NOTIFY headerChanged FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(hv::QuipComposer composer READ composer NOTIFY composerChanged FINAL)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged FINAL)
    //! Per player: key (the user), name, done (answered while writing, voted while voting).
    Q_PROPERTY(hv::KeyedListModel *readyDots READ readyDots CONSTANT FINAL)
    //! Per entry, in the server's order: key, entryId, text, mine, selected, enabled, accessibleName, identifier.
    Q_PROPERTY(hv::KeyedListModel *entries READ entries CONSTANT FINAL)
    //! Per result, as received: key, text, topAnswer, gained, pointsText, authorName, authorAvatarName, voters,
    //! voteCount.
    Q_PROPERTY(hv::KeyedListModel *results READ results CONSTANT FINAL)
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr int kAnswerLimit = 100;
    static constexpr std::chrono::milliseconds kCelebration{1600};

    //! None without a Quip game.
    enum class Phase { None, Writing, Voting, Results, Podium };
    Q_ENUM(Phase)

    QuipPanelModel(ArcadeStore &store, Clock &clock, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    const QuipHeader &header() const { return m_header; }
    QString draft() const { return m_draft; }
    //! Keeps at most 100 user-perceived characters.
    void setDraft(const QString &text);
    const QuipComposer &composer() const { return m_composer; }
    QString progressText() const { return m_progressText; }
    KeyedListModel *readyDots() const { return m_readyDots; }
    KeyedListModel *entries() const { return m_entries; }
    KeyedListModel *results() const { return m_results; }

    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! Sends the draft as it stands; the store trims it and sends nothing when it is blank.
    Q_INVOKABLE void submit();
    //! Votes for an entry, unless it is the viewer's own or the viewer only watches.
    Q_INVOKABLE void vote(qint64 entryID);

Q_SIGNALS:
    void phaseChanged();
    void headerChanged();
    void draftChanged();
    void composerChanged();
    void progressTextChanged();
    void celebratingChanged();
    void reduceMotionChanged();
    //! The answer field should give up the keyboard.
    void answerFieldUnfocused();

private:
    const QuipGameDTO *payload() const;
    void follow();
    //! Works out every part and list again from the store and the draft; each notifies on its own.
    void rebuild();
    QList<QVariantMap> readyDotRows() const;
    QList<QVariantMap> entryRows() const;
    QList<QVariantMap> resultRows() const;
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
    Phase m_phase = Phase::None;
    QuipHeader m_header;
    QuipComposer m_composer;
    QString m_progressText;
    KeyedListModel *m_readyDots;
    KeyedListModel *m_entries;
    KeyedListModel *m_results;
};

} // namespace hv
