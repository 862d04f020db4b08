/*
 * Holds at most one create-hang request, and the sheet counts as presented exactly while there is
 * one.
 */
#include "Features/Home/HomeHangPicker.h"

#include "CoreModels/Notifying.h"

namespace hv::home {

HomeHangPicker::HomeHangPicker(QObject *parent)
    : QObject(parent)
{ }

QString HomeHangPicker::partyID() const
{
    // Empty both without a request and for a request that names no party.
    return m_request && m_request->partyID ? m_request->partyID->description() : QString();
}

QStringList HomeHangPicker::memberIDs() const
{
    QStringList ids;
    if (m_request) {
        for (const UserID &member : m_request->memberUserIDs) {
            ids.append(member.description());
        }
        // Gives the same people the same list, whatever order the request holds them in.
        ids.sort();
    }
    return ids;
}

void HomeHangPicker::present(HangPickerRequest request)
{
    hv::setNotifying(m_request, std::optional(std::move(request)), this, &HomeHangPicker::changed);
}

void HomeHangPicker::open()
{
    present(HangPickerRequest::make(std::nullopt, {}));
}

void HomeHangPicker::dismiss()
{
    hv::setNotifying(m_request, std::optional<HangPickerRequest>(), this, &HomeHangPicker::changed);
    // Emitted even when nothing was presented, and after the request is cleared, so listeners find
    // isPresented() false.
    Q_EMIT dismissed();
}

} // namespace hv::home

#include "moc_HomeHangPicker.cpp"
