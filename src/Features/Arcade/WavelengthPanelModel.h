#pragma once

#include "CoreModels/ArcadeRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <qqmlintegration.h>

#include <optional>

namespace hv {

class ArcadeStore;

//! The rules of the Wavelength panel over the party's arcade store: what each phase shows to the psychic, the
//! guessers and the watchers, and the viewer's own dial and clue draft. The draft and the dial belong to one
//! turn: a new turn starts them afresh (50, empty). Only the lock sends the dial, rounded; dragging sends nothing.
class WavelengthPanelModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(QString phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString turnText READ turnText NOTIFY changed FINAL)
    Q_PROPERTY(bool timerVisible READ timerVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool youArePsychic READ youArePsychic NOTIFY changed FINAL)
    Q_PROPERTY(QString role READ role NOTIFY changed FINAL)
    Q_PROPERTY(QString left READ left NOTIFY changed FINAL)
    Q_PROPERTY(QString right READ right NOTIFY changed FINAL)
    Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY changed FINAL)
    Q_PROPERTY(int target READ target NOTIFY changed FINAL)
    Q_PROPERTY(double dialValue READ dialValue WRITE setDialValue NOTIFY changed FINAL)
    Q_PROPERTY(bool showsLocalValue READ showsLocalValue NOTIFY changed FINAL)
    Q_PROPERTY(bool dialInteractive READ dialInteractive NOTIFY changed FINAL)
    Q_PROPERTY(QString lockLabel READ lockLabel NOTIFY changed FINAL)
    Q_PROPERTY(bool lockEnabled READ lockEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString clueDraft READ clueDraft WRITE setClueDraft NOTIFY changed FINAL)
    Q_PROPERTY(bool sendClueEnabled READ sendClueEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString psychicName READ psychicName NOTIFY changed FINAL)
    Q_PROPERTY(QString psychicAvatarName READ psychicAvatarName NOTIFY changed FINAL)
    Q_PROPERTY(QString clueCardTitle READ clueCardTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString clueText READ clueText NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList readyDots READ readyDots NOTIFY changed FINAL)
    Q_PROPERTY(QString lockStatusLabel READ lockStatusLabel NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList needles READ needles NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList results READ results NOTIFY changed FINAL)

public:
    static constexpr int kClueLimit = 40;

    explicit WavelengthPanelModel(ArcadeStore &store, QObject *parent = nullptr);

    //! "clue", "guessing", "reveal" or "podium"; empty without a Wavelength game.
    QString phase() const;
    QString turnText() const;
    bool timerVisible() const;
    bool youArePsychic() const;
    //! "psychic", "guesser" or "watcher".
    QString role() const;
    QString left() const;
    QString right() const;
    bool hasTarget() const;
    int target() const;

    double dialValue() const { return m_dialValue; }
    //! Stores a value the dial reported; nothing is sent.
    void setDialValue(double value);
    //! The viewer's own needle: only a guesser's, while guessing.
    bool showsLocalValue() const;
    bool dialInteractive() const { return showsLocalValue(); }
    //! The dial rounded half away from zero: what the lock sends.
    qint64 roundedDial() const;
    QString lockLabel() const;
    bool lockEnabled() const;

    QString clueDraft() const { return m_clueDraft; }
    //! Keeps at most 40 user-perceived characters.
    void setClueDraft(const QString &text);
    bool sendClueEnabled() const;

    //! The psychic's name in sentences ("Someone" when not among the players) and on the avatar ("?").
    QString psychicName() const;
    QString psychicAvatarName() const;
    QString clueCardTitle() const;
    QString clueText() const;

    //! The psychic's view of the others: {userId, name, done} per player but the psychic, in the server's order.
    QVariantList readyDots() const;
    QString lockStatusLabel() const;
    //! {value, colourName, label} per result, in the payload's order.
    QVariantList needles() const;
    //! {userId, avatarName, name, points, scored} by gain, highest first, then the psychic's row.
    QVariantList results() const;

    //! "+4" for a gain of one or more, "0" otherwise.
    static QString pointsText(qint64 gained);

    Q_INVOKABLE void lock();
    Q_INVOKABLE void sendClue();

Q_SIGNALS:
    void changed();
    //! The clue field should give up the keyboard.
    void clueFieldUnfocused();

private:
    const WavelengthGameDTO *payload() const;
    void follow();
    QString nameOf(const UserID &id, const QString &fallback) const;

    QPointer<ArcadeStore> m_store;
    double m_dialValue = 50;
    QString m_clueDraft;
    QString m_sceneKey;
    bool m_wasGuessing = false;
};

} // namespace hv
