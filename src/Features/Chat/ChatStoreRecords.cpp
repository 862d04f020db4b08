/*
 * Scans a send plan's items afresh on each call, so the answers follow the current acknowledged
 * flags.
 */
#include "Features/Chat/ChatStoreRecords.h"

#include <algorithm>

namespace hv {

QList<QUuid> SendPlan::pendingOperationIDs() const
{
    QList<QUuid> ids;
    for (const PlannedAttachment &attachment : attachments) {
        if (!attachment.acknowledged) {
            ids.append(attachment.operationID);
        }
    }
    // With two attachments, the first acknowledged, and an unacknowledged text, the result is the
    // second's id, then the text's.
    if (text && !text->acknowledged) {
        ids.append(text->operationID);
    }
    return ids;
}

bool SendPlan::contains(const QUuid &operationID) const
{
    if (text && text->operationID == operationID) {
        return true;
    }
    // With no attachments this is false.
    return std::ranges::any_of(attachments, [&](const PlannedAttachment &attachment) {
        return attachment.operationID == operationID;
    });
}

} // namespace hv
