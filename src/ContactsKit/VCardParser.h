#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace hv {

//! One TEL property of a card.
struct VCardTelephone
{
    QString number; //!< the value as written ("tel:" of a URI value removed)
    QStringList types; //!< TYPE values and bare 2.1 parameters, upper case ("CELL", "HOME"…)
    QString group; //!< the property group, upper case ("ITEM1"), for an X-ABLabel of the same group

    bool operator==(const VCardTelephone &) const = default;
};

//! What the address book needs of one vCard.
struct VCard
{
    QString uid;
    std::optional<QString> formattedName; //!< FN
    QString familyName; //!< first component of N
    QString givenName; //!< second component of N
    QString organization; //!< first component of ORG
    bool isOrganization = false; //!< KIND:org, or X-ABShowAs:COMPANY
    QList<VCardTelephone> telephones;
    QHash<QString, QString> groupLabels; //!< property group → X-ABLabel text

    bool operator==(const VCard &) const = default;
};

struct VCardParseResult
{
    QList<VCard> cards;
    //! Cards left out because they were cut off, held binary data or lines that are not properties.
    qsizetype badCards = 0;
};

//! Reads every card of a vCard 2.1, 3.0 or 4.0 text: folded lines, quoted-printable values with their soft line
//! breaks, CHARSET parameters (UTF-8 otherwise), escaped text, property groups. Runs in time linear in the input
//! and reads nothing outside it; text outside BEGIN:VCARD … END:VCARD is ignored.
VCardParseResult parseVCards(QByteArrayView data);

} // namespace hv
