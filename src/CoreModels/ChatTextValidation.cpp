/*
 * Trims, measures and cuts chat text. validate works on the copy that normalized returns, while
 * clamped cuts the raw text one grapheme cluster at a time; both measure with count, so they
 * cannot disagree about a length. Text that clamped returns can therefore fail validate only as
 * Empty, because trimming never adds to a count. Nothing is kept between calls.
 */
#include "CoreModels/ChatTextValidation.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace hv::ChatTextValidation {

using namespace Qt::StringLiterals;

namespace {

// Tab to carriage return and U+0085 are control characters, not separators, so the category test
// below would miss them. A zero-width space (U+200B) is a format character and stays, so a message
// of nothing else is not empty.
bool isTrimmed(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85) {
        return true;
    }
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

struct Counts
{
    std::int64_t scalars = 0;
    std::int64_t bytes = 0;
    bool hasNull = false;
};

// Every trimmed character lies in the BMP, so trimming by UTF-16 unit never splits a pair; counting must walk
// scalars, with lone surrogates standing for the U+FFFD that the UTF-8 encoder writes in their place.
Counts count(QStringView text)
{
    Counts counts;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        ++counts.scalars;
        // A pair such as U+1F600 is two units but one scalar of four bytes, so its low half is
        // skipped here. A lone surrogate fails this test and ends in the three-byte branch.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            counts.bytes += 4;
            ++i;
        } else if (u < 0x80) {
            counts.bytes += 1;
            counts.hasNull = counts.hasNull || u == 0;
        } else if (u < 0x800) {
            counts.bytes += 2;
        } else {
            counts.bytes += 3;
        }
    }
    return counts;
}

} // namespace

QString message(Failure failure)
{
    switch (failure) {
    case Failure::Empty:
        return u"Enter a message first"_s;
    case Failure::ContainsNull:
        return u"Messages cannot contain U+0000"_s;
    case Failure::TooManyUnicodeScalars:
        return u"Messages can contain at most 1,000 Unicode characters"_s;
    case Failure::TooManyUTF8Bytes:
        return u"Messages can use at most 4,000 UTF-8 bytes"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString normalized(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    // Stops at begin, so text of whitespace alone gives an empty string and not a negative length.
    while (end > begin && isTrimmed(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

Result validate(QStringView text)
{
    QString t = normalized(text);
    if (t.isEmpty()) {
        return Unexpected(Failure::Empty);
    }
    const Counts counts = count(t);
    if (counts.hasNull) {
        return Unexpected(Failure::ContainsNull);
    }
    // Both limits are inclusive: 1,000 scalars of four bytes make exactly 4,000 bytes and pass.
    if (counts.scalars > maxUnicodeScalars) {
        return Unexpected(Failure::TooManyUnicodeScalars);
    }
    if (counts.bytes > maxUTF8Bytes) {
        return Unexpected(Failure::TooManyUTF8Bytes);
    }
    return t;
}

QString clamped(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::int64_t scalars = 0;
    std::int64_t bytes = 0;
    qsizetype kept = 0;
    while (kept < text.size()) {
        qsizetype next = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text then
        // keeps the loop moving forward.
        if (next <= kept) {
            next = text.size();
        }
        const Counts cluster = count(QStringView(text).sliced(kept, next - kept));
        scalars += cluster.scalars;
        bytes += cluster.bytes;
        // A cluster that does not fit is dropped whole and ends the prefix. With 999 scalars kept,
        // a letter plus a combining accent would make 1,001, so neither is kept.
        if (cluster.hasNull || scalars > maxUnicodeScalars || bytes > maxUTF8Bytes) {
            break;
        }
        kept = next;
    }
    return kept == text.size() ? text : text.first(kept);
}

std::int64_t unicodeScalarCount(QStringView text)
{
    return count(text).scalars;
}

std::int64_t utf8ByteCount(QStringView text)
{
    return count(text).bytes;
}

} // namespace hv::ChatTextValidation
