#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <vector>

namespace hv::bench {

//! One mapping of a process, from its smaps: the header's range, permissions and path (empty for anonymous memory),
//! and its resident and private dirty pages in kB.
struct SmapsMapping
{
    quint64 start = 0;
    quint64 end = 0;
    QByteArray perms;
    QByteArray path;
    qint64 rssKb = 0;
    qint64 privateDirtyKb = 0;
};

//! The mappings of `/proc/<pid>/smaps` (or /proc/self/smaps); empty when it can't be read.
inline std::vector<SmapsMapping> readSmaps(const QString &pid = QStringLiteral("self"))
{
    std::vector<SmapsMapping> mappings;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return mappings;
    }
    const auto kb = [](const QByteArray &line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    };
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith("Rss:")) {
            if (!mappings.empty()) {
                mappings.back().rssKb = kb(line);
            }
            continue;
        }
        if (line.startsWith("Private_Dirty:")) {
            if (!mappings.empty()) {
                mappings.back().privateDirtyKb = kb(line);
            }
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [path]"; field lines start with a capital name.
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash <= 0 || space <= dash || line.at(0) < '0' || (line.at(0) > '9' && line.at(0) < 'a')) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5) {
            continue;
        }
        SmapsMapping m;
        bool ok = false;
        m.start = line.left(dash).toULongLong(&ok, 16);
        m.end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
        m.perms = fields.at(1);
        if (fields.size() > 5) {
            // The path may hold spaces ("/memfd:pulseaudio (deleted)").
            m.path = line.mid(line.indexOf(fields.at(5), line.indexOf(fields.at(4)) + fields.at(4).size()));
        }
        if (ok) {
            mappings.push_back(std::move(m));
        }
    }
    return mappings;
}

} // namespace hv::bench
