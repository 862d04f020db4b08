/*
 * Compresses and inflates whole buffers in memory with zlib, handing back data only once zlib
 * reports the end of the stream.
 */
#include "Observability/Gzip_p.h"

#include <zlib.h>

namespace hv::otlp {

namespace {

constexpr int kGzipWindowBits = 15 + 16; // 15-bit window, gzip header and trailer
// Adding 32 makes zlib accept either a gzip or a zlib header.
constexpr int kAutoDetectWindowBits = 15 + 32;

} // namespace

QByteArray gzipCompress(QByteArrayView data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    QByteArray out;
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // An empty result means failure: even empty input compresses to a gzip header and trailer.
    return status == Z_STREAM_END ? out : QByteArray();
}

std::optional<QByteArray> gzipDecompress(QByteArrayView data, qsizetype maxSize)
{
    z_stream stream{};
    if (inflateInit2(&stream, kAutoDetectWindowBits) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    char chunk[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Checked after each chunk, so a small input that inflates hugely is refused once the
        // output passes maxSize by at most 16384 bytes.
        if (out.size() > maxSize) {
            status = Z_DATA_ERROR;
            break;
        }
        // Input used up with room left in the chunk means the end of the stream never came. A full
        // chunk may still have output pending, so that case loops again.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_BUF_ERROR; // truncated input
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

} // namespace hv::otlp
