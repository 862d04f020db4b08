#pragma once

#include "CoreModels/Expected.h"

#include <QString>
#include <QStringView>

#include <cstdint>

namespace hv {

//! The rules for chat message text: what may be sent, and how the composer is kept within the limits.
//! Counts are Unicode scalars and UTF-8 bytes (what the server measures), never UTF-16 units.
namespace ChatTextValidation {

constexpr std::int64_t maxUnicodeScalars = 1000;
constexpr std::int64_t maxUTF8Bytes = 4000;

//! Why text is refused; the enumerators stand in the order the checks run.
enum class Failure { Empty, ContainsNull, TooManyUnicodeScalars, TooManyUTF8Bytes };

//! The sentence shown to the user for a refusal.
QString message(Failure failure);

//! Either the normalised text that may be sent, or the reason it may not.
using Result = Expected<QString, Failure>;

//! The text without whitespace and line breaks at either end (categories Zs, Zl, Zp, U+0009–U+000D, U+0085).
QString normalized(QStringView text);

//! Checks the text in a fixed order: empty after normalising, U+0000, the scalar limit, the byte limit.
Result validate(QStringView text);

//! The longest prefix of whole grapheme clusters that stays within both limits and holds no U+0000. Never trims.
QString clamped(const QString &text);

//! Unicode scalars in the text; a lone surrogate counts as the U+FFFD that it becomes on the wire.
std::int64_t unicodeScalarCount(QStringView text);

//! Bytes the text takes in UTF-8; a lone surrogate counts as the three bytes of U+FFFD.
std::int64_t utf8ByteCount(QStringView text);

} // namespace ChatTextValidation
} // namespace hv
