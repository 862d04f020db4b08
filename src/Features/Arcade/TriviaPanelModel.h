#pragma once

#include "CoreModels/ArcadeRecords.h"
#include "DesignSystem/KeyedListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <qqmlintegration.h>

namespace hv {

class ArcadeStore;

//! The line above the options: the question's place, its category, the streak and the prompt.
struct TriviaHeader
{
    Q_GADGET
    QML_VALUE_TYPE(triviaHeader)

    Q_PROPERTY(QString category MEMBER category)
    //! The question number and the count, as sent: "3/8".
    Q_PROPERTY(QString counterText MEMBER counterText)
    Q_PROPERTY(bool streakVisible MEMBER streakVisible)
    Q_PROPERTY(QString streakText MEMBER streakText)
    Q_PROPERTY(QString streakAccessibleName MEMBER streakAccessibleName)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(bool timerVisible MEMBER timerVisible)

public:
    QString category;
    QString counterText;
    bool streakVisible = false;
    QString streakText;
    QString streakAccessibleName;
    QString prompt;
    bool timerVisible = false;

    bool operator==(const TriviaHeader &) const = default;
};

//! The rules of the trivia panel over the party's arcade store: how each option looks before an answer, after it
//! and at the reveal, the footer, the streak badge and the result chips. The server decides everything; the one
//! action answers the current question, until the server reports an answer.
class TriviaPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    Q_PROPERTY(hv::TriviaHeader header READ header NOTIFY headerChanged FINAL)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerChanged FINAL)
    //! The footer's kind; its text differs with each, so it notifies with it.
    Q_PROPERTY(Footer footerKind READ footer NOTIFY footerChanged FINAL)
    //! The question's whole length, the timer bar's window.
    Q_PROPERTY(double windowSeconds READ windowSeconds CONSTANT FINAL)
    //! Per option, in order: key, index, text, colourName, mark, fill, fillOpacity, border, enabled, identifier.
    Q_PROPERTY(hv::KeyedListModel *options READ options CONSTANT FINAL)
    //! Per player: key (the user), name, done (answered).
    Q_PROPERTY(hv::KeyedListModel *readyDots READ readyDots CONSTANT FINAL)
    //! Per result, as received: key (the user), name, kind, pointsText.
    Q_PROPERTY(hv::KeyedListModel *resultChips READ resultChips CONSTANT FINAL)

public:
    static constexpr double kWindowSeconds = 14;

    //! None without a trivia game.
    enum class Phase { None, Question, Reveal, Podium };
    Q_ENUM(Phase)
    enum class OptionMark { NoMark, Chosen, Correct, Wrong };
    Q_ENUM(OptionMark)
    enum class OptionFill { PlainFill, AccentFill };
    Q_ENUM(OptionFill)
    enum class OptionBorder { FaintBorder, StrongBorder, AccentBorder };
    Q_ENUM(OptionBorder)
    enum class ResultKind { Points, WrongAnswer, Missed };
    Q_ENUM(ResultKind)
    //! What the footer says: that the viewer only watches, the scoring hint before an answer, or who has answered.
    enum class Footer { Watching, Hint, Dots };
    Q_ENUM(Footer)

    explicit TriviaPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    static double windowSeconds() { return kWindowSeconds; }
    Phase phase() const { return m_phase; }
    const TriviaHeader &header() const { return m_header; }
    Footer footer() const;
    QString footerText() const { return m_footerText; }
    KeyedListModel *options() const { return m_options; }
    KeyedListModel *readyDots() const { return m_readyDots; }
    KeyedListModel *resultChips() const { return m_resultChips; }
    //! Whether the viewer's answer was right at the reveal; null when there is nothing to say.
    QVariant viewerCorrect() const;

    static QString lockedInLabel(qsizetype waiting);

    //! Answers with option `index` while the viewer plays and the server has no answer yet.
    Q_INVOKABLE void answer(int index);

Q_SIGNALS:
    void phaseChanged();
    void headerChanged();
    void footerChanged();

private:
    const TriviaGameDTO *payload() const;
    //! Works out every part and list again from the store; each notifies on its own.
    void rebuild();
    QList<QVariantMap> optionRows() const;
    QList<QVariantMap> readyDotRows() const;
    QList<QVariantMap> resultChipRows() const;
    QString makeFooterText(const QList<QVariantMap> &dots) const;

    QPointer<ArcadeStore> m_store;
    Phase m_phase = Phase::None;
    TriviaHeader m_header;
    QString m_footerText;
    KeyedListModel *m_options;
    KeyedListModel *m_readyDots;
    KeyedListModel *m_resultChips;
};

} // namespace hv
