#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace hv {

//! Reads a URI reference (RFC 3986) strictly: the empty text, spaces, unbalanced brackets and other
//! characters that a URL cannot hold give nothing, where QUrl's default tolerant mode would repair them.
std::optional<QUrl> parseUrl(const QString &text);

} // namespace hv
