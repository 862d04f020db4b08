/*
 * Presents a byte range of a file as a device of its own, with position 0 at the window's offset.
 * open() settles the length and checks that the file covers it, after which seek() and readData()
 * keep the file position at m_offset + pos(). A file that turns out too short fails the open or
 * ends the read with an error.
 */
#include "Networking/Rest/FileWindowDevice.h"

namespace hv {

using namespace Qt::StringLiterals;

FileWindowDevice::FileWindowDevice(const QString &filePath, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent)
    , m_file(filePath)
    , m_offset(offset)
    , m_length(length)
{ }

bool FileWindowDevice::open(OpenMode mode)
{
    if ((mode & QIODevice::WriteOnly) || !m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    const qint64 fileSize = m_file.size();
    // Resolves "to the end of the file". With offset 100 and a file of 250 bytes the length
    // becomes 150. With offset 300 it becomes 0, and the check below still fails, since 250 < 300.
    // The result is stored, so opening again reuses this length.
    if (m_length < 0) {
        m_length = std::max<qint64>(0, fileSize - m_offset);
    }
    if (m_offset < 0 || fileSize < m_offset + m_length) {
        m_tooShort = true;
        m_file.close();
        setErrorString(u"upload file changed while reading"_s);
        return false;
    }
    if (!m_file.seek(m_offset)) {
        setErrorString(m_file.errorString());
        m_file.close();
        return false;
    }
    // Unbuffered, so QIODevice keeps no read-ahead of its own on top of the file's.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FileWindowDevice::close()
{
    m_file.close();
    QIODevice::close();
}

bool FileWindowDevice::seek(qint64 pos)
{
    // A position equal to m_length is allowed and means the end. The file moves first, so a failed
    // file seek leaves this device's position unchanged.
    if (pos < 0 || pos > m_length || !m_file.seek(m_offset + pos)) {
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 FileWindowDevice::readData(char *data, qint64 maxSize)
{
    const qint64 remaining = m_length - pos();
    if (remaining <= 0) {
        return -1;
    }
    // The cap keeps bytes after the window out of the body: with 10 bytes remaining, a request for
    // 4096 reads at most 10.
    const qint64 read = m_file.read(data, std::min(maxSize, remaining));
    if (read <= 0) {
        // The file shrank under the upload: end the body early so the transfer fails instead of hanging.
        setErrorString(u"upload file changed while reading"_s);
        return -1;
    }
    return read;
}

} // namespace hv
