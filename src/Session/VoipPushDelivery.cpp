#include "CoreModels/Uuid.h"
#include "Session/VoipPushPayload.h"

namespace hv {

namespace VoipPushDelivery {

namespace {

std::optional<QUuid> attemptOf(const json::Json &dictionary)
{
    if (!dictionary.is_object()) {
        return std::nullopt;
    }
    const auto it = dictionary.find("attempt_id");
    if (it == dictionary.end() || !it->is_string()) {
        return std::nullopt;
    }
    return parseUuid(std::string_view(it->get_ref<const std::string &>()));
}

} // namespace

QCoro::Task<void> deliver(json::Json dictionary,
                          std::function<QCoro::Task<void>(VoipPushPayload)> onPush,
                          std::function<QCoro::Task<void>(QUuid)> onMalformed,
                          std::function<void()> completion)
{
    auto payload = VoipPushPayload::parse(dictionary);
    // The attempt is worked out whatever the parse gave, so a push that does not parse is still traceable.
    const QUuid attempt = attemptOf(dictionary).value_or(QUuid::createUuid());
    if (payload) {
        auto handled = onPush(std::move(*payload));
        co_await handled;
    } else {
        auto handled = onMalformed(attempt);
        co_await handled;
    }
    completion();
}

} // namespace VoipPushDelivery

} // namespace hv
