#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace hv::partylist {

//! What one party row shows: the first three other members' faces (the first on top), "+N" for the rest, or a
//! face named after the title when nobody else is in the party; the title; the live marker; its identifier.
struct PartyRowContent
{
    struct Face
    {
        QString userId;
        QString name;
        int position = 0;
        bool operator==(const Face &) const = default;
    };

    static constexpr int kShownFaces = 3;

    QString title;
    QList<Face> faces;
    int overflowCount = 0;
    bool showsTitleFace = false;
    bool live = false;
    QString identifier;

    bool operator==(const PartyRowContent &) const = default;

    //! `index` counts from 0 within the row's section.
    static PartyRowContent make(const PartyDTO &party, const UserID &viewer, int index, bool live);
    //! "+N", or empty with no overflow.
    QString overflowText() const;
    //! For QML: title, faces (a list of maps), overflowText, showsTitleFace, live, identifier.
    QVariantMap toVariantMap() const;
};

} // namespace hv::partylist
