#pragma once

#include <QFile>
#include <QIODevice>

namespace hv {

//! A read-only window [offset, offset + length) of a file, read from disk as the network asks for it, so an
//! upload never holds more of the file in memory than one network buffer. Opening fails when the file is
//! shorter than the window.
class FileWindowDevice final : public QIODevice
{
public:
    //! `length` -1: from `offset` to the end of the file as it is when opened.
    FileWindowDevice(const QString &filePath, qint64 offset, qint64 length, QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= m_length; }

    //! Whether opening failed because the file no longer covers the window.
    bool fileTooShort() const { return m_tooShort; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
    bool m_tooShort = false;
};

} // namespace hv
