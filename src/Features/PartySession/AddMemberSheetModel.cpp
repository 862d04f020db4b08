/*
 * Turns the party, its ring entries and the contacts into two row lists and a few flags,
 * recomputed in full by refresh whenever a port changes. A tap reaches activate, which looks the
 * row up again and rings or adds according to its badge. Adds in flight live in a set that refresh
 * reads, so a pending person shows as busy. One invite is requested on construction, and copying
 * and sharing use it once it arrives. The coroutines can outlive the model, so each checks a
 * guarded pointer after its await.
 */
#include "Features/PartySession/AddMemberSheetModel.h"

#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "DesignSystem/PlatformActions.h"

#include <QCoreApplication>
#include <QStringTokenizer>
#include <QUrlQuery>

#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

// These names must match the map keys that row() fills in. The extra "key" entry there is the
// row's identity, which activate looks up, and is not listed as a role.
QList<QByteArray> rowRoles()
{
    return {"userId", "name", "firstName", "badge", "status", "isDeclined", "identifier", "actionable"};
}

QVariantMap row(const UserID &user,
                const QString &name,
                AddMemberSheetModel::Badge badge,
                const QString &status,
                const QString &identifier,
                bool actionable)
{
    return {{u"key"_s, user.description()},
            {u"userId"_s, user.description()},
            {u"name"_s, name},
            {u"firstName"_s, AddMemberSheetModel::firstName(name)},
            {u"badge"_s, static_cast<int>(badge)},
            {u"status"_s, status},
            {u"isDeclined"_s, status == u"Declined"_s},
            {u"identifier"_s, identifier},
            {u"actionable"_s, actionable}};
}

} // namespace

AddMemberSheetModel::OfferedHeights AddMemberSheetModel::offeredHeights(double contentHeight)
{
    // Written as a negation so that NaN, as well as zero and negative heights, counts as not yet
    // measured.
    if (!(contentHeight > 0)) {
        return {std::nullopt, true, true};
    }
    // Rounds up to a multiple of 8: 300 gives 37.5, then 38, then 304. A content height of 617
    // gives 624, which is over the limit, so the sheet offers 620 and the full height.
    const double fitted = std::ceil(contentHeight * 0.125) * 8;
    if (fitted > kTallestFixedHeight) {
        return {kTallestFixedHeight, false, true};
    }
    return {fitted, false, false};
}

double AddMemberSheetModel::sheetHeight(double contentHeight, double available)
{
    const OfferedHeights offered = offeredHeights(contentHeight);
    // Without a fitted height the sheet opens at half the available space. The clamp below matters
    // on small windows: content of 617 wants 620 but gets 500 when only 500 is available.
    const double wanted = offered.fitted ? *offered.fitted : available / 2;
    return std::min(wanted, available);
}

QString AddMemberSheetModel::firstName(const QString &name)
{
    // The loop returns on its first pass, so it just fetches the first non-empty piece: "  Ada
    // Lee" gives "Ada". An empty name, or one made of spaces, has no piece and comes back
    // unchanged.
    for (const auto piece : QStringTokenizer(name, u' ', Qt::SkipEmptyParts)) {
        return piece.toString();
    }
    return name;
}

AddMemberSheetModel::AddMemberSheetModel(SessionPartiesPort *parties,
                                         SessionContactsPort *contacts,
                                         UserID viewer,
                                         QUrl inviteLinkBase,
                                         std::shared_ptr<Clock> clock,
                                         QObject *parent)
    : QObject(parent)
    , m_parties(parties)
    , m_contacts(contacts)
    , m_viewer(std::move(viewer))
    , m_inviteLinkBase(std::move(inviteLinkBase))
    , m_clock(std::move(clock))
    , m_inCall(rowRoles())
    , m_ringToJoin(rowRoles())
{
    // The parties port is required, since minting calls it straight away, while contacts may be
    // null and then simply add no people.
    connect(m_parties, &SessionPartiesPort::changed, this, &AddMemberSheetModel::refresh);
    if (m_contacts) {
        connect(m_contacts, &SessionContactsPort::changed, this, &AddMemberSheetModel::refresh);
    }
    // Fills the lists from what the ports already hold, without waiting for their first change
    // signal.
    refresh();
    m_mint.start([this](std::stop_token token) {
        return mint(token);
    });
}

AddMemberSheetModel::~AddMemberSheetModel() = default;

void AddMemberSheetModel::refresh()
{
    // The ports are held by guarded pointers, so one that has been destroyed reads as null and its
    // data as empty.
    const std::optional<PartyDTO> party = m_parties ? m_parties->current() : std::nullopt;
    const QList<RingEntryDTO> rings = m_parties ? m_parties->currentRingEntries() : QList<RingEntryDTO>();
    const QList<ContactMatchDTO> people = m_contacts ? m_contacts->people() : QList<ContactMatchDTO>();

    QSet<UserID> memberIDs;
    QList<PartyMemberDTO> others;
    QSet<UserID> inCallIDs;
    if (party) {
        for (const PartyMemberDTO &member : party->members) {
            memberIDs.insert(member.userID);
            if (member.userID != m_viewer) {
                others.append(member);
            }
        }
        if (party->liveSession) {
            for (const ParticipantDTO &p : party->liveSession->participants) {
                inCallIDs.insert(p.userID);
            }
        }
    }
    // Added even when there is no party, so that a contact entry for the viewer is never offered
    // as someone to add.
    memberIDs.insert(m_viewer);

    QList<QVariantMap> inCallRows;
    QList<PartyMemberDTO> notInCall;
    for (const PartyMemberDTO &member : others) {
        if (inCallIDs.contains(member.userID)) {
            inCallRows.append(row(member.userID,
                                  member.displayName,
                                  Badge::InCall,
                                  {},
                                  u"party.invite.member."_s + QString::number(inCallRows.size()),
                                  false));
        } else {
            notInCall.append(member);
        }
    }

    QList<QVariantMap> ringRows;
    // Identifiers continue the numbering of the members in the call: with two in the call, the
    // first member to ring gets number 2. Both lists are rebuilt together, so the numbers stay
    // unique across them.
    for (int i = 0; i < notInCall.size(); ++i) {
        const PartyMemberDTO &member = notInCall.at(i);
        // At most one entry per member is expected; the first one speaks for the member.
        const auto entry = std::find_if(rings.cbegin(), rings.cend(), [&](const RingEntryDTO &r) {
            return r.userID == member.userID;
        });
        QString status;
        Badge badge = Badge::Ring;
        // Without an entry the member has an empty status and can be rung. Ringing is the one
        // state that blocks the row; a declined or unanswered ring keeps the Ring badge, so the
        // member can be rung again.
        if (entry != rings.cend()) {
            if (entry->state == u"ringing"_s) {
                status = QCoreApplication::translate("AddMemberSheet", "Ringing…");
                badge = Badge::Busy;
            } else if (entry->state == u"declined"_s) {
                status = QCoreApplication::translate("AddMemberSheet", "Declined");
            } else {
                status = QCoreApplication::translate("AddMemberSheet", "No answer");
            }
        }
        ringRows.append(row(member.userID,
                            member.displayName,
                            badge,
                            status,
                            u"party.invite.member."_s + QString::number(inCallRows.size() + i),
                            badge != Badge::Busy));
    }

    // A person listed among both friends and suggestions shows once, where first listed.
    QSet<UserID> seen;
    // Counts the people actually shown, so skipped members and repeats leave no gaps in the
    // identifiers.
    int invitable = 0;
    for (const ContactMatchDTO &person : people) {
        if (memberIDs.contains(person.userId) || seen.contains(person.userId)) {
            continue;
        }
        seen.insert(person.userId);
        const bool adding = m_adding.contains(person.userId);
        ringRows.append(row(person.userId,
                            person.preferredName(),
                            adding ? Badge::Busy : Badge::Add,
                            {},
                            u"party.invite.row."_s + QString::number(invitable++),
                            !adding));
    }

    // Both lists are replaced before changed is emitted, so its handlers find rows and flags from
    // the same refresh. The flags share that one signal, which stays silent when none of them
    // differ.
    m_inCall.setRows(inCallRows);
    m_ringToJoin.setRows(ringRows);
    const bool empty = others.isEmpty() && invitable == 0 && !people.isEmpty();
    const bool divider = !inCallRows.isEmpty() || !ringRows.isEmpty() || !people.isEmpty();
    const QString error = m_parties ? m_parties->actionError().value_or(QString()) : QString();
    if (empty != m_showsEmptyState || divider != m_showsDivider || error != m_actionError) {
        m_showsEmptyState = empty;
        m_showsDivider = divider;
        m_actionError = error;
        Q_EMIT changed();
    }
}

void AddMemberSheetModel::activate(const QString &key)
{
    // Searching just this list makes rows of members in the call inert. A key whose row has gone
    // since the tap was made is ignored the same way.
    const int inRing = m_ringToJoin.indexOfKey(key);
    if (inRing < 0 || !m_parties) {
        return;
    }
    const QVariantMap r = m_ringToJoin.get(inRing);
    // The key is the text form of the user's ID, so it can be parsed back here. Keys and IDs must
    // keep that shared format.
    const UserID user{QUuid(key)};
    const auto badge = static_cast<Badge>(r.value(u"badge"_s).toInt());
    if (badge == Badge::Ring) {
        hv::detach(m_parties->ringMember(user));
    } else if (badge == Badge::Add && !m_adding.contains(user)) {
        // The mark goes in before the request starts: refresh then shows the row as busy, and a
        // second tap finds no Add badge and sends nothing.
        m_adding.insert(user);
        refresh();
        hv::detach(add(user));
    }
}

// The ID is taken by value because the coroutine still needs it after activate has returned and
// its local is gone.
QCoro::Task<void> AddMemberSheetModel::add(UserID user)
{
    QPointer self(this);
    QPointer<SessionPartiesPort> parties = m_parties;
    try {
        co_await parties->addMember(user);
    } catch (...) {
        // The store reports failures through its action error; the mark goes either way.
    }
    // Removing the mark also covers failure, so the person can be tried again. After a success,
    // refresh lists them as a member if the party now includes them.
    if (self) {
        m_adding.remove(user);
        refresh();
    }
}

QCoro::Task<void> AddMemberSheetModel::mint(std::stop_token token)
{
    QPointer self(this);
    std::optional<InviteDTO> invite = co_await m_parties->mintInvite();
    // Leaves the model untouched if it has gone, the task was stopped or no invite came back.
    // Without an invite, copyLink does nothing and shareURL keeps returning the base link.
    if (!self || token.stop_requested() || !invite) {
        co_return;
    }
    m_invite = std::move(invite);
    Q_EMIT changed();
}

void AddMemberSheetModel::copyLink(bool reduceMotion)
{
    if (!m_invite) {
        return;
    }
    design::PlatformActions::copyToPasteboard(m_invite->url);
    if (!reduceMotion) {
        // A counter, unlike the copied flag, changes on a repeated copy while the confirmation is
        // still showing. With reduced motion it stays put.
        ++m_copyBounce;
    }
    m_copied = true;
    Q_EMIT changed();
    // Each copy ends its own confirmation: two copies a second apart end it 1.5 s after the first.
    m_copiedResets.add([this](std::stop_token token) {
        return resetCopied(std::move(token));
    });
}

QCoro::Task<void> AddMemberSheetModel::resetCopied(std::stop_token token)
{
    QPointer self(this);
    // The local share keeps the clock alive for the sleep even if the model is destroyed
    // meanwhile.
    const std::shared_ptr<Clock> clock = m_clock;
    // Stopped when the model goes; a wake already on its way when it went finds `self` gone.
    auto sleeping = sleepFor(kCopiedFor, std::move(token), *clock);
    co_await std::move(sleeping);
    // Clears the flag and signals only if it was still set. With copies at 0 s and 1 s, the wake
    // at 1.5 s clears it, and the one at 2.5 s finds it false and emits nothing.
    if (self && std::exchange(m_copied, false)) {
        Q_EMIT changed();
    }
}

QUrl AddMemberSheetModel::shareURL() const
{
    if (m_invite) {
        const QUrl url(m_invite->url, QUrl::StrictMode);
        // Strict parsing alone is not enough: text such as "invite/abc" is a valid relative URL,
        // but has no scheme and could not be opened from elsewhere.
        if (url.isValid() && !url.scheme().isEmpty()) {
            return url;
        }
    }
    return m_inviteLinkBase;
}

QUrl AddMemberSheetModel::shareMailURL() const
{
    // The address part is left empty for the sender to fill in. The body takes its link from
    // shareURL, so the mail has one even before the invite arrives.
    QUrl mail(u"mailto:"_s);
    QUrlQuery query;
    query.addQueryItem(u"body"_s,
                       QCoreApplication::translate("AddMemberSheet", "Come hang with me on Hovella!") + u' '
                           + shareURL().toString());
    mail.setQuery(query);
    return mail;
}

} // namespace hv::partysession

#include "moc_AddMemberSheetModel.cpp"
