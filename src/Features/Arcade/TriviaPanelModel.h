#pragma once

#include "CoreModels/ArcadeRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <qqmlintegration.h>

namespace hv {

class ArcadeStore;

//! The rules of the trivia panel over the party's arcade store: how each option looks before an answer, after it
//! and at the reveal, the footer, the streak badge and the result chips. The server decides everything; the one
//! action answers the current question, until the server reports an answer.
class TriviaPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(QString phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString category READ category NOTIFY changed FINAL)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed FINAL)
    Q_PROPERTY(bool streakVisible READ streakVisible NOTIFY changed FINAL)
    Q_PROPERTY(QString streakText READ streakText NOTIFY changed FINAL)
    Q_PROPERTY(QString streakAccessibleName READ streakAccessibleName NOTIFY changed FINAL)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed FINAL)
    Q_PROPERTY(bool timerVisible READ timerVisible NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList options READ options NOTIFY changed FINAL)
    Q_PROPERTY(QString footer READ footer NOTIFY changed FINAL)
    Q_PROPERTY(QString footerText READ footerText NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList readyDots READ readyDots NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList resultChips READ resultChips NOTIFY changed FINAL)
    Q_PROPERTY(QVariant viewerCorrect READ viewerCorrect NOTIFY changed FINAL)

public:
    static constexpr double kWindowSeconds = 14;

    explicit TriviaPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    //! "question", "reveal" or "podium"; empty without a trivia game.
    QString phase() const;
    QString category() const;
    //! The question number and the count, as sent: "3/8".
    QString counterText() const;
    bool streakVisible() const;
    QString streakText() const;
    QString streakAccessibleName() const;
    QString prompt() const;
    bool timerVisible() const;

    //! Per option, in order: {index, text, colourName, mark ("correct", "wrong", "chosen" or ""), fill ("accent"
    //! or "option"), fillOpacity, border ("accent", "strong" or "faint"), enabled, identifier}.
    QVariantList options() const;
    //! "watching", "hint" or "dots".
    QString footer() const;
    QString footerText() const;
    //! {userId, name, done} per player: done is answered.
    QVariantList readyDots() const;
    //! {name, kind ("points", "wrong" or "missed"), text} per result, as received.
    QVariantList resultChips() const;
    //! Whether the viewer's answer was right at the reveal; null when there is nothing to say.
    QVariant viewerCorrect() const;

    static QString lockedInLabel(qsizetype waiting);

    //! Answers with option `index` while the viewer plays and the server has no answer yet.
    Q_INVOKABLE void answer(int index);

Q_SIGNALS:
    void changed();

private:
    const TriviaGameDTO *payload() const;

    QPointer<ArcadeStore> m_store;
};

} // namespace hv
