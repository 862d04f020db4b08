#pragma once

#include "Features/Home/HomeSelection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace hv::home {

//! The home's create-hang picker: whether the sheet is asked for, and for which party and people. Each request is
//! its own (HangPickerRequest's fresh id), so the sheet is seeded afresh even when two requests name the same people.
//! The home opens it for a party's action and for the pending create request, and brings the call up again when the
//! picker is dismissed during a hang (`dismissed`). Main thread only.
class HomeHangPicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home")

    Q_PROPERTY(bool presented READ isPresented NOTIFY changed)
    Q_PROPERTY(QString partyID READ partyID NOTIFY changed)
    Q_PROPERTY(QStringList memberIDs READ memberIDs NOTIFY changed)

public:
    explicit HomeHangPicker(QObject *parent = nullptr);

    const std::optional<HangPickerRequest> &request() const { return m_request; }
    bool isPresented() const { return m_request.has_value(); }
    QString partyID() const;
    //! The people picked in advance, sorted.
    QStringList memberIDs() const;

    //! Asks for the sheet with this request, in place of any shown.
    void present(HangPickerRequest request);
    //! A new hang with nobody picked yet.
    Q_INVOKABLE void open();
    //! The create-hang sheet closed (started or dismissed).
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();
    //! The user closed the picker (after `changed`).
    void dismissed();

private:
    std::optional<HangPickerRequest> m_request;
};

} // namespace hv::home
