/*
 * Turns the bytes of a vCard file into a list of cards and a count of the cards that had to be
 * dropped. `parseVCards` joins physical lines into logical ones and hands each to a `CardReader`,
 * which has it split into name, parameters and value, follows BEGIN and END, and fills the card
 * that is open. Splitting works on raw bytes; a value becomes text only when its property is
 * applied, because its own parameters say how it is encoded. A line must be complete before the
 * reader sees it, and `finish` comes last because it moves the result out.
 */
#include "ContactsKit/VCardParser.h"

#include <QByteArray>
#include <QStringDecoder>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

struct Parameter
{
    QByteArray name; // upper case; "TYPE" for a bare 2.1 parameter
    QByteArray value; // quotes removed
};

struct Property
{
    QByteArray group; // upper case
    QByteArray name; // upper case
    QList<Parameter> parameters;
    QByteArray value;
};

// Splits at `separator` outside double quotes.
QList<QByteArray> splitOutsideQuotes(QByteArrayView text, char separator)
{
    QList<QByteArray> parts;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == separator && !quoted) {
            parts.append(text.sliced(start, i - start).toByteArray());
            start = i + 1;
        }
    }
    // The last part has no separator after it, so there is at least one part even for empty text;
    // `parseProperty` relies on that when it takes `header.first()`.
    parts.append(text.sliced(start).toByteArray());
    return parts;
}

// `item1.TEL;TYPE="a:b";CELL:123` gives group ITEM1, name TEL, the parameters TYPE=a:b and
// TYPE=CELL, and the value 123. The value is kept as raw bytes, not trimmed or decoded.
std::optional<Property> parseProperty(const QByteArray &line)
{
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // -1 means no colon outside quotes, 0 a line without a name; neither is a property, and inside
    // a card such a line spoils the card.
    if (colon <= 0) {
        return std::nullopt;
    }
    const QList<QByteArray> header = splitOutsideQuotes(QByteArrayView(line).first(colon), ';');
    Property property;
    const QByteArray &qualified = header.first();
    const qsizetype dot = qualified.lastIndexOf('.');
    property.group = dot < 0 ? QByteArray() : qualified.left(dot).trimmed().toUpper();
    // Without a group `dot` is -1, so `mid(0)` takes the whole text.
    property.name = qualified.mid(dot + 1).trimmed().toUpper();
    if (property.name.isEmpty()) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < header.size(); ++i) {
        const QByteArray &raw = header[i];
        const qsizetype equals = raw.indexOf('=');
        if (equals < 0) {
            property.parameters.append({"TYPE", raw.trimmed()});
            continue;
        }
        QByteArray value = raw.mid(equals + 1).trimmed();
        // Quotes go only after the header was split, so they still protect a ";" or ":" inside the
        // value.
        value.replace('"', QByteArray());
        property.parameters.append({raw.left(equals).trimmed().toUpper(), value});
    }
    property.value = line.mid(colon + 1);
    return property;
}

// The first parameter of that name wins. An absent one and an empty one both come back empty.
QByteArray parameter(const Property &property, QByteArrayView name)
{
    for (const Parameter &p : property.parameters) {
        if (p.name == name) {
            return p.value;
        }
    }
    return {};
}

// Looks through all parameters rather than the first match, because a bare 2.1 QUOTED-PRINTABLE is
// stored as a TYPE and may stand after others such as HOME.
bool isQuotedPrintable(const Property &property)
{
    for (const Parameter &p : property.parameters) {
        if ((p.name == "ENCODING" || p.name == "TYPE")
            && p.value.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Both hex digits must lie inside the input; a "=" without them is copied as it stands.
        // "=41" becomes 4 * 16 + 1 = 65, the letter A.
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out.append(char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

QString decodeText(const Property &property)
{
    const QByteArray encoding = parameter(property, "ENCODING").toUpper();
    if (encoding == "B" || encoding == "BASE64") {
        return {}; // binary (a photo or key), never text we read
    }
    // Quoted-printable is undone before the charset is applied, since its escapes stand for bytes:
    // in UTF-8, "=C3=A9" is two bytes but one character.
    const QByteArray bytes = isQuotedPrintable(property) ? decodeQuotedPrintable(property.value) : property.value;
    const QByteArray charset = parameter(property, "CHARSET");
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            return decoder.decode(bytes);
        }
        // Reached when the decoder does not know the charset's name; a name that is not in this
        // short list is read as UTF-8.
        const QByteArray lower = charset.toLower();
        if (lower == "iso-8859-1" || lower == "latin1" || lower == "windows-1252" || lower == "cp1252") {
            return QString::fromLatin1(bytes);
        }
    }
    return QString::fromUtf8(bytes);
}

// Splits structured text at unescaped ";" and resolves the escapes of each component.
QStringList textComponents(const QString &text, bool structured)
{
    QStringList components;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Taking the next character here keeps an escaped ";" from splitting: `Doe;Ann\;B` gives
        // "Doe" and "Ann;B". A backslash at the very end has nothing to escape and is kept.
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            current += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
        } else if (c == u';' && structured) {
            components.append(std::exchange(current, QString()));
        } else {
            current += c;
        }
    }
    // Added even when empty, so there is at least one component; unstructured text gives exactly
    // one.
    components.append(current);
    return components;
}

QString firstComponent(const Property &property)
{
    return textComponents(decodeText(property), true).value(0);
}

bool isBeginOrEnd(const Property &property, QByteArrayView keyword)
{
    return property.name == keyword && property.group.isEmpty()
           && property.value.trimmed().compare("VCARD", Qt::CaseInsensitive) == 0;
}

// Collects cards line by line. `m_open` says whether a card is being read, `m_bad` whether one of
// its lines was unusable. A bad card is still read to its END, so it is counted once and the next
// card starts cleanly.
class CardReader
{
public:
    void line(const QByteArray &text)
    {
        std::optional<Property> property;
        // A NUL byte marks binary data, so the line is treated as no property at all.
        if (!text.contains('\0')) {
            property = parseProperty(text);
        }
        if (property && isBeginOrEnd(*property, "BEGIN")) {
            if (m_open) {
                ++m_result.badCards; // the previous card never ended
            }
            m_open = true;
            m_bad = false;
            // Also needed after a good card, whose contents were moved into the result.
            m_card = VCard();
            return;
        }
        if (!m_open) {
            return;
        }
        if (!property) {
            m_bad = true;
            return;
        }
        if (isBeginOrEnd(*property, "END")) {
            if (m_bad) {
                ++m_result.badCards;
            } else {
                m_result.cards.append(std::move(m_card));
            }
            m_open = false;
            return;
        }
        apply(*property);
    }

    VCardParseResult finish()
    {
        if (m_open) {
            ++m_result.badCards; // cut off
            m_open = false;
        }
        return std::move(m_result);
    }

private:
    void apply(const Property &property)
    {
        // A repeated property replaces the earlier value, while each TEL adds a number. KIND and
        // X-ABSHOWAS set the same flag, so the later of the two decides. Other names are ignored
        // without spoiling the card.
        const QByteArray &name = property.name;
        if (name == "UID") {
            m_card.uid = decodeText(property).trimmed();
        } else if (name == "FN") {
            // FN is not structured, so a ";" in it stays part of the name.
            m_card.formattedName = textComponents(decodeText(property), false).value(0);
        } else if (name == "N") {
            const QStringList parts = textComponents(decodeText(property), true);
            // `value` gives an empty string for a component that is not there, so an N with a
            // family name alone is fine.
            m_card.familyName = parts.value(0);
            m_card.givenName = parts.value(1);
        } else if (name == "ORG") {
            m_card.organization = firstComponent(property);
        } else if (name == "KIND") {
            m_card.isOrganization = decodeText(property).trimmed().compare(u"org"_s, Qt::CaseInsensitive) == 0;
        } else if (name == "X-ABSHOWAS") {
            m_card.isOrganization = decodeText(property).trimmed().compare(u"COMPANY"_s, Qt::CaseInsensitive) == 0;
        } else if (name == "X-ABLABEL") {
            // The group is converted just as `telephone` does it, so a number's group finds its
            // label here whichever of the two lines comes first.
            m_card.groupLabels.insert(QString::fromLatin1(property.group), firstComponent(property));
        } else if (name == "TEL") {
            telephone(property);
        }
    }

    void telephone(const Property &property)
    {
        QString number = textComponents(decodeText(property), false).value(0).trimmed();
        if (number.startsWith(u"tel:"_s, Qt::CaseInsensitive)) {
            // Drops the four characters of "tel:"; what follows the number stays, so
            // "tel:123;ext=5" becomes "123;ext=5".
            number = number.mid(4);
        }
        // A TEL without a number is left out, but the card stays good.
        if (number.isEmpty()) {
            return;
        }
        VCardTelephone tel{number, {}, QString::fromLatin1(property.group)};
        for (const Parameter &p : property.parameters) {
            if (p.name != "TYPE") {
                continue;
            }
            // Types gather from each TYPE parameter and from lists in one: "cell, voice" adds CELL
            // and VOICE.
            for (const QByteArray &type : p.value.split(',')) {
                if (!type.trimmed().isEmpty()) {
                    tel.types.append(QString::fromLatin1(type.trimmed().toUpper()));
                }
            }
        }
        m_card.telephones.append(std::move(tel));
    }

    VCardParseResult m_result;
    VCard m_card;
    bool m_open = false;
    bool m_bad = false;
};

// A quick test on the raw line: soft line breaks have to be joined before the property can be
// parsed, so its parameters are not known yet.
bool headerIsQuotedPrintable(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView header = QByteArrayView(line).first(colon < 0 ? line.size() : colon);
    return header.toByteArray().toUpper().contains("QUOTED-PRINTABLE");
}

} // namespace

// Holds each logical line back in `current` until the next physical line shows that it does not
// continue it; only then does the reader get it.
VCardParseResult parseVCards(QByteArrayView data)
{
    CardReader reader;
    QByteArray current;
    bool haveCurrent = false;
    bool currentIsQuotedPrintable = false;
    qsizetype position = 0;
    while (position < data.size()) {
        qsizetype end = data.indexOf('\n', position);
        // The last line may lack its newline; `position` then moves past the end and the loop
        // stops.
        if (end < 0) {
            end = data.size();
        }
        QByteArrayView physical = data.sliced(position, end - position);
        position = end + 1;
        if (physical.endsWith('\r')) {
            physical.chop(1);
        }
        // A line that starts with a blank continues the previous one (RFC 6350 folding); in a quoted-printable
        // value, a trailing "=" is a soft line break that joins the next line as it stands.
        if (haveCurrent && !physical.isEmpty() && (physical[0] == ' ' || physical[0] == '\t')) {
            current.append(physical.sliced(1));
            continue;
        }
        if (haveCurrent && currentIsQuotedPrintable && current.endsWith('=')) {
            // The "=" is only the break mark, so it goes before joining: "=C3=" followed by "=A9"
            // becomes "=C3=A9".
            current.chop(1);
            current.append(physical);
            continue;
        }
        if (haveCurrent) {
            reader.line(current);
        }
        // An empty line ends the current one and starts none, so blank lines inside a card never
        // reach the reader and cannot spoil it.
        haveCurrent = !physical.isEmpty();
        current = physical.toByteArray();
        currentIsQuotedPrintable = haveCurrent && headerIsQuotedPrintable(current);
    }
    // No further line came to push the last one out.
    if (haveCurrent) {
        reader.line(current);
    }
    return reader.finish();
}

} // namespace hv
