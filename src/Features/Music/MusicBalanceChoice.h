#pragma once

#include "CoreModels/CallAudioBalance.h"
#include "DesignSystem/KeyedListModel.h"

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

#include <functional>

namespace hv::music {

//! The music sheet's choice of the call's audio balance: the choices as a keyed list ("key" the balance's name,
//! "label" and "chosen") and the user's pick, written to the call's preference. The sheet shows the preference as it
//! reads it after each change (`show`).
class MusicBalanceChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the music sheet")

    Q_PROPERTY(hv::KeyedListModel *choices READ choices CONSTANT FINAL)

public:
    //! `write` sets the call's preference; without it a pick changes nothing.
    explicit MusicBalanceChoice(std::function<void(CallAudioBalance)> write, QObject *parent = nullptr);

    KeyedListModel *choices() { return &m_choices; }
    CallAudioBalance balance() const { return m_balance; }

    //! The preference as it stands; the rows follow it.
    void show(CallAudioBalance balance);

    //! One of the choices' keys; any other counts as balanced.
    Q_INVOKABLE void choose(const QString &key);

Q_SIGNALS:
    //! The user picked a balance (after it was written).
    void chosen();

private:
    std::function<void(CallAudioBalance)> m_write;
    KeyedListModel m_choices{{"label", "chosen"}};
    CallAudioBalance m_balance = CallAudioBalance::Balanced;
};

} // namespace hv::music
