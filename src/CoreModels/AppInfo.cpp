/*
 * Turns the JSON resource embedded in the binary into a QVariantMap and looks up text in it.
 * bundledAppInfo() reads the resource on its first call and hands the bytes to parseAppInfo(),
 * which converts each member through toVariant(). infoString() takes that result as it is, so a
 * failed load needs no separate check by its callers. Failure travels as nullopt, and only
 * bundledAppInfo() logs it.
 */
#include "CoreModels/AppInfo.h"

#include "CoreModels/Logging.h"

#include <nlohmann/json.hpp>

#include <QFile>

namespace hv {

namespace {

QVariant toVariant(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string: {
        const auto &text = value.get_ref<const std::string &>();
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    // The parser stores an integer without a minus sign as unsigned: 5 becomes a quint64 and -5 a
    // qint64, so a check on the variant's type must allow for both.
    case nlohmann::json::value_t::number_integer:
        return QVariant::fromValue(value.get<qint64>());
    case nlohmann::json::value_t::number_unsigned:
        return QVariant::fromValue(value.get<quint64>());
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::null:
        return QVariant();
    default:
        // Nested values have no use among the information values; keep them as raw JSON bytes (not text).
        return QVariant::fromValue(QByteArray::fromStdString(value.dump()));
    }
}

} // namespace

std::optional<InfoDictionary> parseAppInfo(const QByteArray &json)
{
    // The last two arguments mean no callback and no exceptions; malformed input then yields a
    // discarded value, which the next line tests.
    const auto parsed = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    InfoDictionary info;
    for (const auto &[key, value] : parsed.items()) {
        info.insert(QString::fromStdString(key), toVariant(value));
    }
    return info;
}

const std::optional<InfoDictionary> &bundledAppInfo()
{
    // Initialised once, even with several threads calling. A failure is kept too, so its warning
    // appears once and the resource is not tried again.
    static const std::optional<InfoDictionary> info = [] {
        QFile file(QStringLiteral(":/hovella/app-info.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcConfig, "app-info resource missing; using built-in defaults");
            return std::optional<InfoDictionary>();
        }
        auto parsed = parseAppInfo(file.readAll());
        if (!parsed) {
            qCWarning(lcConfig, "app-info resource is not a JSON object; using built-in defaults");
        }
        return parsed;
    }();
    return info;
}

std::optional<QString> infoString(const std::optional<InfoDictionary> &info, const QString &key)
{
    if (!info) {
        return std::nullopt;
    }
    const auto it = info->constFind(key);
    // The type is compared because QVariant::toString() would also convert: the number 42 would
    // pass as "42".
    if (it == info->constEnd() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

} // namespace hv
