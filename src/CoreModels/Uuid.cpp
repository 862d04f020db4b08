/*
 * Converts between QUuid and its hyphenated text form, in both directions. The two parseUuid
 * overloads share one template, parseUuidText, which reads bytes and UTF-16 units alike through
 * the charAt overloads and packs pairs of digits into 16 bytes, most significant first. The two
 * text functions share writeUuid and differ in the digit table and the buffer they pass it. No
 * state is kept between calls.
 */
#include "CoreModels/Uuid.h"

#include <array>

namespace hv {

namespace {

// Groups of 8, 4, 4 and 4 digits precede the hyphens, so the second stands at 8 + 1 + 4 = 13.
constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};
constexpr std::size_t kUuidLength = 36;

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

char16_t charAt(std::string_view text, std::size_t i)
{
    // Bytes above 0x7F are never hexadecimal digits; keep them out of the digit range.
    return static_cast<unsigned char>(text[i]);
}

char16_t charAt(QStringView text, std::size_t i)
{
    return text[static_cast<qsizetype>(i)].unicode();
}

template <typename Text> std::optional<QUuid> parseUuidText(const Text &text)
{
    // Checking the length first keeps every later index in bounds and refuses trailing characters.
    if (static_cast<std::size_t>(text.size()) != kUuidLength) {
        return std::nullopt;
    }
    std::array<unsigned char, 16> bytes{};
    std::size_t byte = 0;
    bool high = true;
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const char16_t c = charAt(text, i);
        if (i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3]) {
            if (c != u'-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Two digits make one byte: for "3f", 3 << 4 stores 0x30, then OR with 15 gives 0x3F and
        // moves on. The 32 digits left beside the hyphens fill exactly 16 bytes.
        if (high) {
            bytes[byte] = static_cast<unsigned char>(value << 4);
        } else {
            bytes[byte++] |= static_cast<unsigned char>(value);
        }
        high = !high;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes.data()), 16));
}

// `out` must already hold 36 characters, because they are written by index and nothing grows it.
template <typename Out> void writeUuid(const QUuid &uuid, const char *digits, Out &out)
{
    // Straight from the fields: toRfc4122() would allocate for every identifier written.
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(uuid.data1 >> (24 - 8 * i));
    }
    bytes[4] = static_cast<unsigned char>(uuid.data2 >> 8);
    bytes[5] = static_cast<unsigned char>(uuid.data2);
    bytes[6] = static_cast<unsigned char>(uuid.data3 >> 8);
    bytes[7] = static_cast<unsigned char>(uuid.data3);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[8 + i] = uuid.data4[i];
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, matching
        // kHyphens.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out[pos++] = '-';
        }
        out[pos++] = digits[bytes[i] >> 4];
        out[pos++] = digits[bytes[i] & 0xF];
    }
}

} // namespace

std::optional<QUuid> parseUuid(std::string_view text)
{
    return parseUuidText(text);
}

std::optional<QUuid> parseUuid(QStringView text)
{
    return parseUuidText(text);
}

std::string uuidUpperText(const QUuid &uuid)
{
    std::string out(kUuidLength, '\0');
    writeUuid(uuid, "0123456789ABCDEF", out);
    return out;
}

QString uuidLowerText(const QUuid &uuid)
{
    // The array has no terminating null, so its length is passed explicitly below.
    std::array<char, kUuidLength> out{};
    writeUuid(uuid, "0123456789abcdef", out);
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace hv
