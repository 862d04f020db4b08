#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "Features/PartySession/AddMemberSheetModel.h"
#include "Features/PartySession/PartySessionPorts.h"

#include <QObject>
#include <QUrl>
#include <qqmlintegration.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace hv::partysession {

//! The invite sheet of the in-call screen: whether it is up, its content while it is, and the one automatic offer
//! to a viewer alone in the hang with no one of the address book on the app, which brings the sheet up by itself a
//! moment after the screen would make it, once per screen. `opening` comes before the sheet does, so that the screen
//! closes what the sheet takes the place of; `changed` follows each real change of whether the sheet is up.
//! Main thread only.
class SessionInvite : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")

    //! The add-member sheet's content while the sheet is up and there is an address book; else null.
    Q_PROPERTY(hv::partysession::AddMemberSheetModel *sheet READ sheet NOTIFY sheetChanged)

public:
    static constexpr auto kOfferDelay = std::chrono::milliseconds(700);

    struct Dependencies
    {
        SessionPartiesPort *parties = nullptr; // required; outlives the part
        SessionContactsPort *contacts = nullptr; // optional: without it the sheet has no content
        UserID viewer{};
        QUrl linkBase{}; // shared when an invite's own link is unusable
        std::shared_ptr<Clock> clock{};
    };

    explicit SessionInvite(Dependencies dependencies, QObject *parent = nullptr);
    ~SessionInvite() override;

    bool isShown() const { return m_shown; }
    AddMemberSheetModel *sheet() const { return m_sheet.get(); }
    //! The one automatic offer: whether the screen would make it now, and whether it was made.
    bool shouldAutoPresent() const { return m_shouldAutoPresent; }
    bool didAutoPresent() const { return m_didAutoPresent; }
    //! Whether the screen would make the offer now; each change starts the offer's wait again.
    void setShouldAutoPresent(bool should);

    Q_INVOKABLE void present();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void opening();
    void changed();
    void sheetChanged();

private:
    void setShown(bool shown);
    QCoro::Task<void> offer(std::stop_token token);

    Dependencies m_deps;
    std::unique_ptr<AddMemberSheetModel> m_sheet; // one per presentation of the sheet
    bool m_shown = false;
    bool m_shouldAutoPresent = false;
    bool m_didAutoPresent = false;
    std::optional<bool> m_offerKey; // what the offer last started from: none before the first
    TaskHandle m_offer; // last: destroying it stops its run
};

} // namespace hv::partysession
