/*
 * Parses version text strictly and orders the results. Text from the information dictionary passes
 * through the number parser and then the factory, which is where the rules on pieces and build are
 * enforced, so a value built there has three components and a positive build. A failure at any
 * step yields nothing rather than a partial version.
 */
#include "CoreModels/NumericAppVersion.h"

#include <limits>

namespace hv {

namespace {

std::optional<qint64> parseDigits(QStringView digits, bool negative)
{
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    // Accumulate towards the sign so that the most negative value is reachable.
    qint64 value = 0;
    for (const QChar c : digits) {
        // Only ASCII digits pass; digits of other scripts and a second sign end the parse.
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // For "-12" the value goes 0, -1, -10, -12. The builtins report overflow instead of
        // causing undefined behaviour.
        if (__builtin_mul_overflow(value, 10, &value)
            || (negative ? __builtin_sub_overflow(value, digit, &value)
                         : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

std::optional<qint64> parseDecimalInt64(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    return parseDigits(text, negative);
}

NumericAppVersion::NumericAppVersion(QString marketingVersion, qint64 build, QList<qint64> components)
    : m_marketingVersion(std::move(marketingVersion))
    , m_build(build)
    , m_components(std::move(components))
{ }

std::optional<NumericAppVersion> NumericAppVersion::make(const QString &marketingVersion, qint64 build)
{
    // Empty parts are kept so that "1..2.3" counts as four pieces and fails; skipping them would
    // let it pass as 1.2.3.
    const auto pieces = QStringView(marketingVersion).split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 3 || build < 1) {
        return std::nullopt;
    }
    QList<qint64> components;
    components.reserve(3);
    for (const auto piece : pieces) {
        // Refusing leading zeros leaves one spelling per version, so equality, which also compares
        // the text, agrees with the ordering, which does not.
        if (piece.isEmpty() || (piece.size() > 1 && piece.front() == u'0')) {
            return std::nullopt;
        }
        const auto value = parseDigits(piece, false);
        if (!value) {
            return std::nullopt;
        }
        components.append(*value);
    }
    return NumericAppVersion(marketingVersion, build, std::move(components));
}

std::optional<NumericAppVersion> NumericAppVersion::installed(const std::optional<InfoDictionary> &info)
{
    const auto marketing = infoString(info, QStringLiteral("CFBundleShortVersionString"));
    if (!marketing) {
        return std::nullopt;
    }
    const auto buildText = infoString(info, QStringLiteral("CFBundleVersion"));
    if (!buildText || buildText->isEmpty()) {
        return std::nullopt;
    }
    // A sign is accepted here, so "+7" reads as 7, while "-7" parses and is then refused by make.
    const auto build = parseDecimalInt64(*buildText);
    if (!build) {
        return std::nullopt;
    }
    return make(*marketing, *build);
}

bool operator<(const NumericAppVersion &a, const NumericAppVersion &b)
{
    if (a.m_components == b.m_components) {
        return a.m_build < b.m_build;
    }
    const auto common = std::min(a.m_components.size(), b.m_components.size());
    // Components compare as numbers, so 1.4.2 comes before 1.4.10 whatever their builds.
    for (qsizetype i = 0; i < common; ++i) {
        if (a.m_components[i] != b.m_components[i]) {
            return a.m_components[i] < b.m_components[i];
        }
    }
    return a.m_components.size() < b.m_components.size();
}

} // namespace hv
