/*
 * Converts a settings map to INI text and back, and registers the two directions with QSettings as
 * a format of its own. Writing starts in encode, which groups keys by section, and goes through
 * appendValue, which turns each value into text and then escapes that text. Reading undoes this in
 * the opposite order: decode gathers the raw lines of each section, readSection splits them at the
 * '=', and unescapedValue hands plain text to variantOfText or variantOfList. The two directions
 * must change together, since the reader expects the very escapes, prefixes and stream versions
 * that the writer uses.
 */
#include "CoreModels/SettingsFormat.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <iterator>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace hv::SettingsFormat {

using namespace Qt::StringLiterals;

namespace {

// What follows reads and writes the text exactly as QSettings::IniFormat does, so that a file either of them wrote
// reads the same through the other: keys and sections escaped with %XX and %UXXXX (a slash in a key as a backslash),
// values with C escapes and quotes, lists as comma-separated values, and other types as "@Type(...)".

int hexValue(char16_t ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    // Not 0, so that callers can tell the end of a number from the digit zero.
    return -1;
}

int octalValue(char ch)
{
    return ch >= '0' && ch <= '7' ? ch - '0' : -1;
}

char upperHexDigit(uint value)
{
    // The mask keeps the low four bits, so callers shift without masking: for 0xE9, value >> 4
    // gives E and the value itself gives 9.
    return "0123456789ABCDEF"[value & 0xF];
}

// ---- keys ----

void appendEscapedKey(const QString &key, QByteArray &out)
{
    // Works on UTF-16 units, so a character past U+FFFF becomes two %U escapes, which unescapedKey
    // puts back one unit at a time. The output is plain ASCII: U+00E9 is written %E9 and U+20AC is
    // written %U20AC.
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += upperHexDigit(ch >> 4);
            out += upperHexDigit(ch);
        } else {
            out += "%U";
            for (const int shift : {12, 8, 4, 0}) {
                out += upperHexDigit(uint(ch) >> shift);
            }
        }
    }
}

// Reverses appendEscapedKey, but also takes raw UTF-8, which is decoded before escapes are looked
// at. A malformed escape is no error: its '%' stays as text and reading goes on with the next
// character, so "50%" and "%zz" come out unchanged.
QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // The length is tested first because sliced must stay within the text; an escape cut off
        // by the end leaves ok false.
        const ushort code = first + digits > size ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

// ---- values ----

QString variantText(const QVariant &value)
{
    // Strings, numbers and booleans all become bare text, so a number is read back as a QString
    // and gets its type only when the caller converts it.
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return u"@Invalid()"_s;
    case QMetaType::QByteArray:
        // Each byte becomes the character of the same code; appendEscapedString knows the prefix
        // and keeps these characters out of UTF-8.
        return u"@ByteArray("_s + QLatin1StringView(value.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null)) {
            return u"@String("_s + text + u')';
        }
        // A leading '@' marks a typed value, so a text's own is doubled: "@home" is written
        // "@@home", and variantOfText drops one again.
        if (text.startsWith(u'@')) {
            text.prepend(u'@');
        }
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Types without a form of their own are streamed as a whole QVariant, type included. The
        // stream versions are part of the file format: variantOfText picks the same two by the
        // prefix, and changing one side alone could misread saved values.
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (dateTime ? u"@DateTime("_s : u"@Variant("_s) + QLatin1StringView(bytes) + u')';
    }
    }
}

// Splits what follows the bracket at `open`, ending an argument at each space or closing bracket:
// "@Size(80 25)" with open 5 gives "80" and "25". Two spaces in a row give an empty argument, so
// callers check the count first.
QStringList splitArguments(const QString &text, qsizetype open)
{
    QStringList arguments;
    QString item;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == u')') {
            arguments.append(item);
        } else if (ch == u' ') {
            arguments.append(item);
            item.clear();
        } else {
            item.append(ch);
        }
    }
    return arguments;
}

// A typed form needs both a known prefix and the closing bracket. Other text, including a
// rectangle, size or point with the wrong number of arguments, falls through and stays a string.
QVariant variantOfText(const QString &text)
{
    if (text.startsWith(u'@')) {
        if (text.endsWith(u')')) {
            if (text.startsWith("@ByteArray("_L1)) {
                // Eleven is the length of "@ByteArray(" and the chopped character is the closing
                // bracket; toLatin1 turns each character back into its byte.
                return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
            }
            if (text.startsWith("@String("_L1)) {
                return QVariant(QStringView(text).sliced(8).chopped(1).toString());
            }
            if (text.startsWith("@Variant("_L1) || text.startsWith("@DateTime("_L1)) {
                const bool dateTime = text.at(1) == u'D';
                // The closing bracket stays in the bytes; the stream reads one QVariant and leaves
                // what follows it alone.
                QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                stream >> result;
                return result;
            }
            if (text.startsWith("@Rect("_L1)) {
                const QStringList a = splitArguments(text, 5);
                if (a.size() == 4) {
                    // An argument that is no number counts as 0.
                    return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
                }
            } else if (text.startsWith("@Size("_L1)) {
                const QStringList a = splitArguments(text, 5);
                if (a.size() == 2) {
                    return QVariant(QSize(a[0].toInt(), a[1].toInt()));
                }
            } else if (text.startsWith("@Point("_L1)) {
                const QStringList a = splitArguments(text, 6);
                if (a.size() == 2) {
                    return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
                }
            } else if (text == "@Invalid()"_L1) {
                return {};
            }
        }
        if (text.startsWith("@@"_L1)) {
            return QVariant(text.sliced(1));
        }
    }
    return QVariant(text);
}

// A list of plain strings stays a QStringList, its doubled '@' undone in place. One item with a
// single leading '@' makes the result a QVariantList instead, so the type the caller gets depends
// on the contents.
QVariant variantOfList(QStringList items)
{
    for (QString &item : items) {
        if (!item.startsWith(u'@')) {
            continue;
        }
        if (item.size() < 2 || item.at(1) != u'@') {
            // A typed item among them: every item is read as a value of its own.
            QVariantList values;
            values.reserve(items.size());
            for (const QString &each : std::as_const(items)) {
                values.append(variantOfText(each));
            }
            return values;
        }
        item.remove(0, 1);
    }
    return items;
}

bool isHexDigitChar(char16_t ch)
{
    return hexValue(ch) != -1;
}

// A high surrogate needs a low one right after it and a low one needs a high one right before it;
// the ends of the text count as having no neighbour.
bool loneSurrogate(const QString &text, qsizetype i)
{
    const QChar ch = text.at(i);
    if (ch.isHighSurrogate()) {
        return i + 1 == text.size() || !text.at(i + 1).isLowSurrogate();
    }
    return ch.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate());
}

// Appends the text with C escapes, and quotes it where the reader would otherwise split, cut or
// trim it. It expects text from variantText, whose prefix decides how characters past ASCII are
// written.
void appendEscapedString(const QString &text, QByteArray &out)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // The typed forms hold bytes as Latin-1 characters: anything past ASCII is escaped rather than coded as UTF-8.
    const bool utf8 =
        !(text.startsWith("@ByteArray("_L1) || text.startsWith("@Variant("_L1) || text.startsWith("@DateTime("_L1));
    // `out` already holds earlier text, so the quotes are placed relative to this offset.
    const qsizetype start = out.size();
    // One encoder serves the whole text: it holds back a high surrogate until the low one is
    // passed, so a pair comes out as one character although the units go in singly.
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar qch = text.at(i);
        const char16_t ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=') {
            needsQuotes = true;
        }
        // After a numeric escape a hex digit would read as part of it.
        if (escapeNextIfDigit && isHexDigitChar(ch)) {
            // The flag stays set, as this escape is numeric too: U+0001 followed by "ab" is
            // written \x1\x61\x62.
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            // The reader takes \0 as the start of an octal number, so a "1" after it would be
            // swallowed as \01; it is written \x31 instead.
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // A surrogate without its pair has no UTF-8 form: Qt's own writer puts U+FFFD in its place, and the value
            // read back is another. Its numeric escape reads back as the same character.
            if (ch <= 0x1F || (ch >= 0x7F && !utf8) || loneSurrogate(text, i)) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                out += toUtf8(QStringView(&qch, 1));
            } else {
                out += char(ch);
            }
        }
    }
    // A plain space at either end would be stripped by the reader; a tab needs no quotes, being
    // written as \t. The size check keeps an empty text from being indexed.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(const QVariant &value, QByteArray &out)
{
    // A list of one is written as its item (a QString converts to no list at all).
    const int type = value.metaType().id();
    // A QVariantList of one is left to variantText, which streams it whole as "@Variant(...)", so
    // it is read back as a list. A QStringList of one takes the list path and is read back as a
    // plain string.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += "@Invalid()"; // an empty list: QVariant() reads as one
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0) {
                out += ", ";
            }
            // Items are quoted one by one, so the only commas left outside quotes are the
            // separators.
            appendEscapedString(variantText(items.at(i)), out);
        }
        return;
    }
    appendEscapedString(variantText(value), out);
}

// Keeps at least `limit` characters, so that blanks made by an escape or held in quotes survive.
void chopTrailingSpaces(QString &text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text.at(n) == u' ' || text.at(n) == u'\t')) {
        text.truncate(n--);
    }
}

//! The text of a value after its '=': one string, or a list (true) when it holds commas outside quotes.
bool unescapedValue(QByteArrayView value, QString &text, QStringList &list)
{
    static constexpr std::pair<char, char> kEscapes[] = {{'a', '\a'},
                                                         {'b', '\b'},
                                                         {'f', '\f'},
                                                         {'n', '\n'},
                                                         {'r', '\r'},
                                                         {'t', '\t'},
                                                         {'v', '\v'},
                                                         {'"', '"'},
                                                         {'?', '?'},
                                                         {'\'', '\''},
                                                         {'\\', '\\'}};
    const qsizetype size = value.size();
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    auto skipSpaces = [&] {
        while (i < size && (value.at(i) == ' ' || value.at(i) == '\t')) {
            ++i;
        }
    };
    auto finish = [&] {
        // The last item has no comma after it to add it, so it is added here. Every return goes
        // through this.
        if (isList) {
            list.append(text);
        }
        return isList;
    };

    skipSpaces();
    // Trailing blanks are cut back to here, never into what an escape or a quote made.
    qsizetype chopLimit = text.size();
    while (i < size) {
        const char ch = value.at(i);
        if (ch == '\\') {
            ++i;
            // A backslash with nothing after it is dropped and ends the value.
            if (i >= size) {
                return finish();
            }
            const char escaped = value.at(i++);
            const auto named = std::find_if(std::begin(kEscapes), std::end(kEscapes), [escaped](const auto &entry) {
                return entry.first == escaped;
            });
            if (named != std::end(kEscapes)) {
                text += QLatin1Char(named->second);
            } else if (escaped == 'x' || octalValue(escaped) != -1) {
                const bool hex = escaped == 'x';
                if (hex && (i >= size || !isHexDigitChar(uchar(value.at(i))))) {
                    if (i >= size) {
                        return finish();
                    }
                    chopLimit = text.size(); // "\x" without digits stands for nothing
                    continue;
                }
                // Digits are taken for as long as they last, and only the low 16 bits are kept:
                // for \101 the code starts at 1, becomes 8 and ends at 65, the letter A.
                char16_t code = hex ? 0 : char16_t(octalValue(escaped));
                while (i < size) {
                    const int digit = hex ? hexValue(uchar(value.at(i))) : octalValue(value.at(i));
                    if (digit == -1) {
                        break;
                    }
                    code = char16_t((code << (hex ? 4 : 3)) + digit);
                    ++i;
                }
                text += QChar(code);
                // Nothing is trimmed on this way out, since the last character came from an
                // escape.
                if (i >= size) {
                    return finish();
                }
            } else if (escaped == '\n' || escaped == '\r') {
                // A continued line; \n, \r, \r\n and \n\r all end one.
                if (i < size) {
                    const char next = value.at(i);
                    if ((next == '\n' || next == '\r') && next != escaped) {
                        ++i;
                    }
                }
            }
            // Any other escaped character stands for nothing.
            chopLimit = text.size();
            continue;
        }
        // Quotes switch a mode and may cover just part of a value. `quoted` stays set until the
        // next separating comma and turns off trimming for the whole item.
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
            continue;
        }
        // The first separating comma turns the value into a list: "1, 2" gives "1" and "2", and a
        // comma at the very end gives an empty last item.
        if (ch == ',' && !inQuotes) {
            if (!quoted) {
                chopTrailingSpaces(text, chopLimit);
            }
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = text.size();
            continue;
        }
        // Starts past i, so a comma inside quotes, which gets this far, is taken as text and the
        // loop still advances. The run stops only before ASCII characters, so no UTF-8 sequence is
        // split.
        qsizetype j = i + 1;
        while (j < size && value.at(j) != '\\' && value.at(j) != '"' && value.at(j) != ',') {
            ++j;
        }
        text += fromUtf8(value.sliced(i, j - i));
        i = j;
    }
    if (!quoted) {
        chopTrailingSpaces(text, chopLimit);
    }
    return finish();
}

// ---- lines and sections ----

bool isBlank(char ch)
{
    return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ';
}

bool isSpecial(char ch)
{
    return ch == '\n' || ch == '\r' || ch == '"' || ch == ';' || ch == '=' || ch == '\\';
}

//! The next line of `data` from `pos`: a quoted newline or an escaped one continues it, a ';' that starts it makes
//! it a comment, skipped, and one after its start ends it. False at the end.
bool nextLine(QByteArrayView data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLength, qsizetype &equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    // Offset of the first '=' outside quotes, counted from the start of `data` and not of the
    // line; -1 when there is none.
    equals = -1;
    lineStart = pos;
    // This also passes the line end that the call before left unread.
    while (lineStart < size && isBlank(data.at(lineStart))) {
        ++lineStart;
    }
    qsizetype i = lineStart;
    bool ended = false;
    while (i < size && !ended) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            if (++i == size) {
                break;
            }
            ch = data.at(i);
        }
        if (i == size) {
            break;
        }
        ++i;
        if (ch == '=') {
            // Later ones belong to the value: in "a=b=c" the key is "a".
            if (!inQuotes && equals == -1) {
                equals = i - 1;
            }
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the line does not include its own terminator.
                --i;
                ended = true;
            }
        } else if (ch == '\\') {
            // The escaped character is passed over unseen, so an escaped quote does not switch
            // inQuotes and an escaped line end does not end the line.
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) {
                        ++i;
                    }
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // The comment's characters are not examined, so a quote or '=' in it has no effect.
            // The line after it then becomes the result of this same call.
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r') {
                    ++i;
                }
                while (i < size && isBlank(data.at(i))) {
                    ++i;
                }
                lineStart = i;
            } else if (!inQuotes) {
                // The ';' is left for the next call, which finds it at a line start: "a=1;note"
                // gives "a=1", and "note" is then skipped as a comment.
                --i;
                ended = true;
            }
        }
    }
    pos = i;
    lineLength = i - lineStart;
    // A last line without a line end is still returned; the length is zero once only blanks and
    // comments remain.
    return lineLength > 0;
}

// `prefix` is empty for the top level and otherwise ends in a slash. A bad line makes the result
// false but does not stop the reading.
bool readSection(const QString &prefix, QByteArrayView data, QSettings::SettingsMap &settings)
{
    bool ok = true;
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLength = 0;
    qsizetype equals = -1;
    while (nextLine(data, pos, lineStart, lineLength, equals)) {
        const QByteArrayView line = data.sliced(lineStart, lineLength);
        if (equals == -1) {
            if (!line.startsWith(';')) {
                ok = false;
            }
            continue;
        }
        // From here on the offset counts from the start of the line, as first and sliced below
        // need it.
        equals -= lineStart;
        const QString key = prefix + unescapedKey(line.first(equals).trimmed());
        QString text;
        QStringList list;
        // insert replaces, so of two lines with the same key the later one wins.
        settings.insert(key,
                        unescapedValue(line.sliced(equals + 1), text, list) ? variantOfList(list)
                                                                            : variantOfText(text));
    }
    return ok;
}

bool readSettings(QIODevice &device, QSettings::SettingsMap &settings)
{
    return decode(device.readAll(), settings);
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &settings)
{
    const QByteArray text = encode(settings);
    // A short write counts as a failure just as an error does.
    if (device.write(text) != text.size()) {
        return false;
    }
    // Only a file device has a descriptor to sync; for any other kind the write above is the whole
    // job.
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file) {
        return true;
    }
    // Out of the buffer now, where a failure stops the save; QSaveFile would otherwise write it while renaming and
    // rename whatever came of it.
    if (!file->flush()) {
        return false;
    }
    const int fd = file->handle();
    if (fd < 0) {
        return true;
    }
    // Settings name the user's folders and accounts: nobody else reads them. A file system that keeps no modes
    // refuses the change, which is no reason to lose the save.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // fsync covers only what has already left the buffer, so it must come after the flush. Unlike
    // fchmod, its failure fails the save.
    return ::fsync(fd) == 0;
}

} // namespace

QSettings::Format format()
{
    // The static local registers once, on the first call: each registerFormat call would take
    // another of the limited number of custom formats Qt has.
    static const QSettings::Format registered =
        QSettings::registerFormat(u"conf"_s, readSettings, writeSettings, Qt::CaseSensitive);
    return registered;
}

QByteArray encode(const QSettings::SettingsMap &settings)
{
    // Top-level keys under [General], then each section in order.
    QMap<QString, QList<std::pair<QString, QVariant>>> sections;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        // Only the first slash separates: "Window/pos/x" goes to section "Window" with the key
        // "pos/x", whose slash is then written as a backslash.
        const qsizetype slash = it.key().indexOf(u'/');
        const QString section = slash == -1 ? QString() : it.key().left(slash);
        sections[section].append({slash == -1 ? it.key() : it.key().sliced(slash + 1), it.value()});
    }
    QByteArray out;
    // The map is sorted by name, so the top level, with its empty name, comes first.
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        appendEscapedKey(section.key(), header);
        if (header.isEmpty()) {
            header = "[General]";
        } else if (header.compare("general", Qt::CaseInsensitive) == 0) {
            header = "[%General]"; // a section named General, not the top level
        } else {
            header = '[' + header + ']';
        }
        if (section != sections.cbegin()) {
            out += '\n';
        }
        out += header + '\n';
        for (const auto &[key, value] : section.value()) {
            appendEscapedKey(key, out);
            out += '=';
            appendValue(value, out);
            out += '\n';
        }
    }
    return out;
}

bool decode(QByteArrayView text, QSettings::SettingsMap &settings)
{
    // Each section's lines, those of a section named twice joined, read section by section in order of their names.
    QMap<QString, QByteArray> sections;
    bool ok = true;
    QString current;
    qsizetype currentStart = 0;
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLength = 0;
    qsizetype equals = -1;
    // Adds the text from currentStart up to `end` to the current section. The newline between two
    // pieces keeps the last line of one from running into the first line of the next.
    auto flush = [&](qsizetype end) {
        QByteArray &lines = sections[current];
        if (!lines.isEmpty()) {
            lines.append('\n');
        }
        lines += text.first(end).sliced(currentStart);
    };
    while (nextLine(text, pos, lineStart, lineLength, equals)) {
        const QByteArrayView line = text.sliced(lineStart, lineLength);
        // Settings are only passed over here and read later by readSection. Going by nextLine
        // keeps a '[' inside a quoted or continued line from being taken for a header.
        if (!line.startsWith('[')) {
            continue;
        }
        // Must come before `current` changes: the text up to this header belongs to the section
        // before it, or to the top level if no header has come yet.
        flush(lineStart);
        qsizetype close = line.indexOf(']');
        if (close < 0) {
            // The rest of the line then serves as the name, and the section is still read.
            ok = false;
            close = lineLength;
        }
        const QByteArrayView name = line.first(close).sliced(1).trimmed();
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            current.clear();
        } else {
            // "[%General]" gives the prefix "General/", whereas "[General]" gives an empty one.
            current = name.compare("%general", Qt::CaseInsensitive) == 0 ? QString::fromLatin1(name.sliced(1))
                                                                         : unescapedKey(name);
            current += u'/';
        }
        currentStart = pos;
    }
    // The last section has no header after it that would add its lines.
    flush(text.size());
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        // readSection stands before the && so that it runs even when an earlier section has
        // failed.
        ok = readSection(section.key(), section.value(), settings) && ok;
    }
    return ok;
}

} // namespace hv::SettingsFormat
