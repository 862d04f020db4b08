/*
 * Parses text as a URL in strict mode and gives nothing when QUrl rejects it.
 */
#include "CoreModels/StrictUrl.h"

namespace hv {

std::optional<QUrl> parseUrl(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace hv
