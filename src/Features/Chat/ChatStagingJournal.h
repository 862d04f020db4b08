#pragma once

#include "CoreModels/Identifier.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace hv {

//! The tray's items as a file on disk, so that a launch after the app was killed finds what it left behind: the
//! staged files in the temporary folder and the assets declared for them. One small JSON file, rewritten whole
//! (through a temporary file and a rename) at each change; every party's chat of one user shares it.
class ChatStagingJournal
{
public:
    struct Entry
    {
        QUuid stageID;
        PartyID party;
        QString filePath;
        std::optional<AssetID> asset;

        bool operator==(const Entry &) const = default;
    };

    //! No path: nothing is kept.
    explicit ChatStagingJournal(QString path);

    bool isEnabled() const { return !m_path.isEmpty(); }
    //! Adds or replaces the entry of `entry.stageID`.
    void put(const Entry &entry);
    void remove(const QUuid &stageID);
    //! The entries of `party`, removed from the file: what an earlier run of the app left.
    QList<Entry> take(const PartyID &party);

private:
    QList<Entry> read() const;
    void write(const QList<Entry> &entries) const;

    QString m_path;
};

} // namespace hv
