// Decodes arbitrary bytes as every core and feature record. Whatever the input, decoding must end in a record or a
// DecodingError, and a decoded record must survive encode -> decode -> encode unchanged (the first encode
// may drop sub-second date digits; after that the text is stable).

#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/AssetRecords.h"
#include "CoreModels/CallQoSBeacon.h"
#include "CoreModels/ChatRecords.h"
#include "CoreModels/ChatTextValidation.h"
#include "CoreModels/ContactRecords.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/DrawingStrokes.h"
#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/HealthStatus.h"
#include "CoreModels/ImposterRecords.h"
#include "CoreModels/Instant.h"
#include "CoreModels/MusicRecords.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "CoreModels/NumericAppVersion.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "CoreModels/StrictUrl.h"
#include "CoreModels/UserRecords.h"
#include "CoreModels/Uuid.h"
#include "Generated/ReleasePolicySchemas.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

// Aborting is what makes the fuzzer count the input as a crash; the record name, the broken rule
// and the text go to stderr first.
[[noreturn]] void violated(const char *record, const char *what, const QByteArray &text)
{
    std::fprintf(stderr, "%s: %s\n%s\n", record, what, text.constData());
    std::abort();
}

// A value that T refuses is a valid outcome and ends the check. Otherwise the value goes record,
// text, record, text, and the two texts must match byte for byte. Comparing text rather than
// records means T needs no equality operator.
template <typename T> void checkRecord(const char *name, const hv::json::Json &value)
{
    const auto decoded = hv::json::decodeValue<T>(value);
    if (!decoded) {
        // Building the message walks the path: it must not fail either.
        (void)decoded.error().what();
        return;
    }
    // From here on the check works from the written text, so the second decode also goes through
    // the JSON parser and not just through the record's own decoder.
    const QByteArray once = hv::json::encode(*decoded);
    const auto again = hv::json::decode<T>(once);
    if (!again) {
        violated(name, "encoded record does not decode", once);
    }
    if (hv::json::encode(*again) != once) {
        violated(name, "encoding is not stable", once);
    }
}

// Tries one parsed value as each record type in turn. A refusal returns normally from checkRecord,
// so it does not keep the later types from being tried. A new record type is covered only once it
// has a line here.
void checkRecords(const hv::json::Json &value)
{
    using namespace hv;
    checkRecord<UserDTO>("UserDTO", value);
    checkRecord<SessionDTO>("SessionDTO", value);
    checkRecord<PartyMemberDTO>("PartyMemberDTO", value);
    checkRecord<ParticipantDTO>("ParticipantDTO", value);
    checkRecord<CallSessionDTO>("CallSessionDTO", value);
    checkRecord<PartyDTO>("PartyDTO", value);
    // The list forms let an input whose top level is an array reach the element decoder directly,
    // without an enclosing object.
    checkRecord<QList<PartyDTO>>("[PartyDTO]", value);
    checkRecord<RingEventDTO>("RingEventDTO", value);
    checkRecord<RingCancelDTO>("RingCancelDTO", value);
    checkRecord<RingEntryDTO>("RingEntryDTO", value);
    checkRecord<RingStateDTO>("RingStateDTO", value);
    checkRecord<InviteDTO>("InviteDTO", value);
    checkRecord<PendingInviteDTO>("PendingInviteDTO", value);
    checkRecord<QList<PendingInviteDTO>>("[PendingInviteDTO]", value);
    checkRecord<InvitePreviewDTO>("InvitePreviewDTO", value);
    checkRecord<GuestSessionDTO>("GuestSessionDTO", value);
    checkRecord<FriendInviteDTO>("FriendInviteDTO", value);
    checkRecord<FriendInvitePreviewDTO>("FriendInvitePreviewDTO", value);
    checkRecord<DevUserDTO>("DevUserDTO", value);
    checkRecord<FriendAcceptedDTO>("FriendAcceptedDTO", value);
    checkRecord<CallQoSBeacon>("CallQoSBeacon", value);
    checkRecord<HealthStatus>("HealthStatus", value);
    checkRecord<api::AppVersionResponse>("AppVersionResponse", value);
    checkRecord<api::UpdateRequest>("UpdateRequest", value);

    checkRecord<ChatMessageDTO>("ChatMessageDTO", value);
    checkRecord<ChatHistoryDTO>("ChatHistoryDTO", value);
    checkRecord<AssetDTO>("AssetDTO", value);
    checkRecord<CreateAssetResponseDTO>("CreateAssetResponseDTO", value);
    checkRecord<MultipartUploadSessionDTO>("MultipartUploadSessionDTO", value);
    checkRecord<QList<MultipartUploadedPartDTO>>("[MultipartUploadedPartDTO]", value);
    checkRecord<ArcadeGameDTO>("ArcadeGameDTO", value);
    checkRecord<DrawingGameDTO>("DrawingGameDTO", value);
    checkRecord<QList<DrawingStrokeOp>>("[DrawingStrokeOp]", value);
    checkRecord<ImposterGameDTO>("ImposterGameDTO", value);
    checkRecord<MusicActivityDTO>("MusicActivityDTO", value);
    checkRecord<MusicCommandDTO>("MusicCommandDTO", value);
    checkRecord<ContactSyncResponseDTO>("ContactSyncResponseDTO", value);
    checkRecord<ContactPeopleDTO>("ContactPeopleDTO", value);

    // What the receivers do with decoded values must not trap either (UBSan sees float-to-int overflow).
    if (const auto ops = hv::json::decodeValue<QList<DrawingStrokeOp>>(value)) {
        // A fresh canvas for each input keeps the outcome independent of earlier inputs, so a
        // failing input can be replayed alone.
        StrokeCanvas canvas;
        canvas.apply(*ops);
    }
    if (const auto playback = hv::json::decodeValue<MusicPlaybackDTO>(value)) {
        // The results are dropped: the point is that the arithmetic ends without a trap.
        // Converting NaN or a value near 1e300 to an integer type is undefined in C++, so these
        // offsets must be dealt with before any such conversion.
        for (const double offset : {0.0, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
            (void)MusicSyncPolicy::projectedProgressMS(*playback, playback->updatedAt, offset);
            (void)MusicSyncPolicy::commandDelayMS(playback->progressMS, playback->updatedAt, offset);
        }
        (void)MusicSyncPolicy::shouldCorrect(playback->durationMS, playback->progressMS, playback->progressMS);
    }
}

// Feeds the same raw bytes to each text parser, whether or not they are JSON. Dates, UUIDs and
// clamped chat text have a property to hold; the remaining parsers only have to return.
void checkTextParsers(std::string_view bytes)
{
    if (const auto instant = hv::parseRFC3339(bytes)) {
        const std::string text = hv::formatRFC3339(*instant);
        // Formatting drops the fraction, so the expected value is floored to whole seconds: a time
        // ending in 10.75 s must read back as 10 s. Floor goes to the earlier second before 1970
        // as well, where -0.25 s becomes -1 s and not 0.
        if (hv::parseRFC3339(text) != std::chrono::floor<std::chrono::seconds>(*instant)) {
            violated("RFC3339", "formatted date does not read back", QByteArray::fromStdString(text));
        }
    }
    if (const auto uuid = hv::parseUuid(bytes)) {
        // Input may use either letter case, so the parsed values are compared, not the input text
        // with the upper-case text.
        if (hv::parseUuid(std::string_view(hv::uuidUpperText(*uuid))) != uuid) {
            violated("UUID", "upper-case text does not read back", QByteArray(bytes.data(), bytes.size()));
        }
    }
    // The explicit length keeps NUL bytes inside the text, which the NUL rule below needs in order
    // to be exercised. Bytes that are not valid UTF-8 become replacement characters.
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString clamped = hv::ChatTextValidation::clamped(text);
    // Clamping may only cut from the end: for "a", NUL, "b" the results that pass are "a" and the
    // empty text. The limits count Unicode scalars and UTF-8 bytes, not QChars, so 1000 emoji
    // outside the basic plane fill both limits exactly while taking 2000 QChars.
    if (!text.startsWith(clamped) || hv::ChatTextValidation::unicodeScalarCount(clamped) > 1000
        || hv::ChatTextValidation::utf8ByteCount(clamped) > 4000 || clamped.contains(QChar(u'\0'))) {
        violated("ChatTextValidation", "clamped text breaks a rule", clamped.toUtf8());
    }
    (void)hv::ChatTextValidation::validate(text);
    (void)hv::parseUrl(text);
    (void)hv::NumericAppVersion::make(text, 1);
    (void)hv::parseDecimalInt64(text);
    // The result is passed on without a check, so both readers below meet whatever came of the
    // bytes, including a failed parse.
    const auto info = hv::parseAppInfo(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)hv::AppConfig::resolve({{QStringLiteral("HOVELLA_API_URL"), text}}, info);
    (void)hv::NumericAppVersion::installed(info);
}

} // namespace

// Entry point that libFuzzer calls over and over in one process. The data is not NUL-terminated
// and must not be modified, so its size travels with it in a string_view. The text parsers see
// every input, the records only those that parse as JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    checkTextParsers(bytes);
    const auto parsed = hv::json::parse(bytes);
    if (parsed) {
        checkRecords(*parsed);
    }
    return 0;
}
