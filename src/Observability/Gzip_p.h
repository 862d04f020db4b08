#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace hv::otlp {

//! The bytes in gzip framing (RFC 1952), as "Content-Encoding: gzip" expects; qCompress writes zlib framing.
QByteArray gzipCompress(QByteArrayView data);

//! Inflates gzip or zlib framing; none when the input is damaged or would inflate past `maxSize`.
std::optional<QByteArray> gzipDecompress(QByteArrayView data, qsizetype maxSize = 64 * 1024 * 1024);

} // namespace hv::otlp
