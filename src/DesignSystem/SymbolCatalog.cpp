/*
 * Maps symbol names to codepoints of the icon font through one constant table. Lookups by name go
 * through a binary search, so the table's order is what keeps them correct: an entry out of place
 * can make itself or others unfindable. The enumerating functions walk the same table and inherit
 * its order. Only turning a name into drawable text touches instance state, a set of the unknown
 * names requested so far; the static lookups leave no trace of a miss.
 */
#include "DesignSystem/SymbolCatalog.h"

#include "DesignSystem/Logging.h"
#include "DesignSystem/Theme.h"

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// Sorted by name. Glyphs of Material Icons (Apache License 2.0, Debian fonts-material-design-icons-iconfont);
// the second column is the icon's own name in that font.
constexpr SymbolCatalog::Entry kEntries[] = {
    {u"arrow.clockwise", u"refresh", 0xE5D5},
    {u"arrow.clockwise.circle.fill", u"replay_circle_filled", 0xE9D8},
    {u"arrow.down.app.fill", u"download_for_offline", 0xF000},
    {u"arrow.triangle.2.circlepath.camera", u"flip_camera_ios", 0xEA38},
    {u"arrow.up", u"arrow_upward", 0xE5D8},
    {u"arrow.up.circle.fill", u"arrow_circle_up", 0xF182},
    {u"arrow.up.forward.app", u"open_in_new", 0xE89E},
    {u"arrow.uturn.backward", u"undo", 0xE166},
    {u"arrow.uturn.forward", u"redo", 0xE15A},
    {u"arrow.uturn.forward.circle.fill", u"redo", 0xE15A},
    {u"backward.end.fill", u"skip_previous", 0xE045},
    {u"bell", u"notifications_none", 0xE7F5},
    {u"bell.and.waves.left.and.right.fill", u"notifications_active", 0xE7F7},
    {u"bell.badge", u"notification_important", 0xE004},
    {u"bell.badge.fill", u"notification_important", 0xE004},
    {u"bell.fill", u"notifications", 0xE7F4},
    {u"bolt.fill", u"bolt", 0xEA0B},
    {u"camera.fill", u"photo_camera", 0xE412},
    {u"checkmark", u"check", 0xE5CA},
    {u"checkmark.circle.fill", u"check_circle", 0xE86C},
    {u"checkmark.seal.fill", u"verified", 0xEF76},
    {u"chevron.down", u"expand_more", 0xE5CF},
    {u"chevron.right", u"chevron_right", 0xE5CC},
    {u"circle", u"radio_button_unchecked", 0xE836},
    {u"clock.arrow.circlepath", u"history", 0xE889},
    {u"crown.fill", u"workspace_premium", 0xE7AF},
    {u"dial.medium.fill", u"speed", 0xE9E4},
    {u"display", u"desktop_windows", 0xE30C},
    {u"dot.radiowaves.left.and.right", u"sensors", 0xE51E},
    {u"ellipsis", u"more_horiz", 0xE5D3},
    {u"envelope.open.fill", u"drafts", 0xE151},
    {u"exclamationmark.circle.fill", u"error", 0xE000},
    {u"exclamationmark.triangle", u"warning_amber", 0xF083},
    {u"exclamationmark.triangle.fill", u"warning", 0xE002},
    {u"film", u"movie", 0xE02C},
    {u"flame.fill", u"local_fire_department", 0xEF55},
    {u"forward.end.fill", u"skip_next", 0xE044},
    {u"gamecontroller.fill", u"sports_esports", 0xEA28},
    {u"gearshape", u"settings", 0xE8B8},
    {u"gearshape.fill", u"settings", 0xE8B8},
    {u"hand.point.up.left.fill", u"touch_app", 0xE913},
    {u"house", u"home", 0xE88A},
    {u"info.circle", u"info_outline", 0xE88F},
    {u"link", u"link", 0xE157},
    {u"macwindow", u"web_asset", 0xE069},
    {u"mic", u"mic_none", 0xE02A},
    {u"mic.fill", u"mic", 0xE029},
    {u"mic.slash.fill", u"mic_off", 0xE02B},
    {u"minus.circle.fill", u"remove_circle", 0xE15C},
    {u"music.note", u"music_note", 0xE405},
    {u"music.note.list", u"queue_music", 0xE03D},
    {u"pause.fill", u"pause", 0xE034},
    {u"pencil.and.scribble", u"draw", 0xE746},
    {u"person.2", u"people_outline", 0xE7FC},
    {u"person.2.slash", u"group_off", 0xE747},
    {u"person.2.wave.2", u"groups", 0xF233},
    {u"person.2.wave.2.fill", u"groups", 0xF233},
    {u"person.3.fill", u"group", 0xE7EF},
    {u"person.badge.plus", u"person_add", 0xE7FE},
    {u"person.crop.circle.badge.camera", u"add_a_photo", 0xE439},
    {u"person.crop.circle.badge.plus", u"person_add_alt", 0xEA4D},
    {u"person.fill", u"person", 0xE7FD},
    {u"person.fill.questionmark", u"person_search", 0xF106},
    {u"phone.arrow.up.right.fill", u"phone_forwarded", 0xE61C},
    {u"phone.badge.checkmark", u"phone_enabled", 0xE9CD},
    {u"phone.down.fill", u"call_end", 0xE0B1},
    {u"phone.fill", u"phone", 0xE0CD},
    {u"photo", u"image", 0xE3F4},
    {u"photo.badge.exclamationmark", u"broken_image", 0xE3AD},
    {u"photo.fill", u"photo", 0xE410},
    {u"photo.on.rectangle", u"photo_library", 0xE413},
    {u"photo.stack.fill", u"collections", 0xE3B6},
    {u"play.circle.fill", u"play_circle_filled", 0xE038},
    {u"play.fill", u"play_arrow", 0xE037},
    {u"plus", u"add", 0xE145},
    {u"plus.circle.fill", u"add_circle", 0xE147},
    {u"quote.bubble.fill", u"format_quote", 0xE244},
    {u"rays", u"flare", 0xE3E4},
    {u"rectangle.inset.filled", u"picture_in_picture_alt", 0xE911},
    {u"rectangle.inset.filled.and.person.filled", u"featured_video", 0xE06E},
    {u"rectangle.on.rectangle", u"filter_none", 0xE3E0},
    {u"rectangle.portrait.and.arrow.right", u"logout", 0xE9BA},
    {u"rectangle.portrait.bottomleft.inset.filled", u"picture_in_picture_alt", 0xE911},
    {u"rectangle.portrait.topright.inset.filled", u"picture_in_picture", 0xE8AA},
    {u"scribble.variable", u"gesture", 0xE155},
    {u"sidebar.right", u"view_sidebar", 0xF114},
    {u"sparkles", u"auto_awesome", 0xE65F},
    {u"speaker.wave.2.fill", u"volume_up", 0xE050},
    {u"square.and.arrow.up", u"ios_share", 0xE6B8},
    {u"sun.max.fill", u"wb_sunny", 0xE430},
    {u"sun.min", u"brightness_low", 0xE1AD},
    {u"text.bubble.fill", u"chat", 0xE0B7},
    {u"theatermasks.fill", u"theater_comedy", 0xEA66},
    {u"timer", u"timer", 0xE425},
    {u"trash", u"delete", 0xE872},
    {u"trophy.fill", u"emoji_events", 0xEA23},
    {u"video", u"videocam", 0xE04B},
    {u"video.badge.checkmark", u"video_camera_front", 0xF080},
    {u"video.badge.plus", u"video_call", 0xE070},
    {u"video.fill", u"videocam", 0xE04B},
    {u"video.slash", u"videocam_off", 0xE04C},
    {u"video.slash.fill", u"videocam_off", 0xE04C},
    {u"wifi.exclamationmark", u"wifi_off", 0xE648},
    {u"xmark", u"close", 0xE5CD},
    {u"xmark.circle.fill", u"cancel", 0xE5C9},
    {u"xmark.octagon.fill", u"dangerous", 0xE99A},
    {u"zzz", u"bedtime", 0xEF44},
};

// Takes the entry first and the name second, the order in which std::lower_bound calls its
// comparison. It compares UTF-16 code units, case-sensitively and without regard to locale, so the
// table must be sorted the same way: a dot comes before any letter, which puts "mic.fill" before
// "mic.slash.fill".
bool lessByName(const SymbolCatalog::Entry &entry, QStringView name)
{
    return QStringView(entry.name) < name;
}

// Returns a pointer into the static table, or null for an unknown name; the pointer stays valid
// for the whole run.
const SymbolCatalog::Entry *find(QStringView name)
{
    const auto *it = std::lower_bound(std::begin(kEntries), std::end(kEntries), name, lessByName);
    // The search yields the first entry not less than the name, which need not be a match:
    // "bell.slash" lands on "bolt.fill" and gives null. A name sorting after "zzz" yields the end,
    // so that test must come before the dereference.
    return it != std::end(kEntries) && QStringView(it->name) == name ? it : nullptr;
}

} // namespace

SymbolCatalog::SymbolCatalog(QObject *parent)
    : QObject(parent)
{
    // The glyphs need the bundled font to be registered before they are drawn. Registration runs
    // once per process, so further instances cost nothing here. The static functions do not
    // trigger it.
    Theme::registerFonts();
}

QString SymbolCatalog::fontFamily()
{
    // Must equal the family name inside the bundled font file. Theme.cpp rejects the system's
    // copies by this same name, so the two change together.
    return u"Material Icons"_s;
}

std::optional<char32_t> SymbolCatalog::codepoint(const QString &name)
{
    if (const Entry *entry = find(name)) {
        return entry->codepoint;
    }
    return std::nullopt;
}

// Builds a new list on each call, in table order.
QStringList SymbolCatalog::names()
{
    QStringList result;
    for (const Entry &entry : kEntries) {
        result.append(QString::fromUtf16(entry.name));
    }
    return result;
}

// With end(), exposes the table itself as a contiguous range, without copying; the entries are
// constant and outlive any catalogue instance.
const SymbolCatalog::Entry *SymbolCatalog::begin()
{
    return std::begin(kEntries);
}

const SymbolCatalog::Entry *SymbolCatalog::end()
{
    return std::end(kEntries);
}

// Not static, unlike the other lookups, because a miss is recorded in this instance.
QString SymbolCatalog::glyph(const QString &name)
{
    if (const auto code = codepoint(name)) {
        const char32_t text[] = {*code};
        // The length is passed because the array has no terminating zero. For "mic.fill" the
        // result is the single character U+E029.
        return QString::fromUcs4(text, 1);
    }
    // An empty name returns empty text without being logged or remembered. The set also limits the
    // warning to one per name and instance, however often a view asks again.
    if (!name.isEmpty() && !m_missing.contains(name)) {
        m_missing.insert(name);
        qCWarning(lcDesign, "symbol \"%s\" is not in the catalogue", qUtf8Printable(name));
    }
    return {};
}

// Asks without side effects: an unknown name is neither logged nor added to the missing names.
bool SymbolCatalog::contains(const QString &name)
{
    return find(name) != nullptr;
}

} // namespace hv::design

#include "moc_SymbolCatalog.cpp"
