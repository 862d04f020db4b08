// The JSON coding of every record in this library, compiled once.
// Each header declares its records' codings extern, so the units that use them call these copies.
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/AssetRecords.h"
#include "CoreModels/CallQoSBeacon.h"
#include "CoreModels/ChatRecords.h"
#include "CoreModels/ContactRecords.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/HealthStatus.h"
#include "CoreModels/ImposterRecords.h"
#include "CoreModels/MusicRecords.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "CoreModels/UserRecords.h"

// A record declared extern in its header needs its line here: without it, units that use the
// coding compile but fail to link. Adding a record therefore means changing both places.
HV_JSON_INSTANTIATE_RECORD(hv::PartyMemberDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ParticipantDTO);
HV_JSON_INSTANTIATE_RECORD(hv::CallSessionDTO);
// A party holds a list of PartyMemberDTO and an optional CallSessionDTO, which in turn holds
// ParticipantDTO, so coding one live party involves all four of these records.
HV_JSON_INSTANTIATE_RECORD(hv::PartyDTO);
HV_JSON_INSTANTIATE_RECORD(hv::AssetDTO);
HV_JSON_INSTANTIATE_RECORD(hv::MultipartUploadConfigurationDTO);
HV_JSON_INSTANTIATE_RECORD(hv::CreateAssetResponseDTO);
HV_JSON_INSTANTIATE_RECORD(hv::MultipartUploadSessionDTO);
HV_JSON_INSTANTIATE_RECORD(hv::MultipartUploadedPartDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ChatAttachmentDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ChatMessageDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ChatHistoryDTO);
HV_JSON_INSTANTIATE_RECORD(hv::HealthStatus);
HV_JSON_INSTANTIATE_RECORD(hv::CallQoSBeacon);
// A nested type is a record of its own with its own line, written with its outer type's name.
HV_JSON_INSTANTIATE_RECORD(hv::DrawingGameDTO::Player);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingGameDTO::FeedEntry);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingGameDTO::Award);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingGameDTO::TurnSummary);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingGameDTO);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingStrokeOp);
HV_JSON_INSTANTIATE_RECORD(hv::HeadsUpGameDTO::WordResult);
HV_JSON_INSTANTIATE_RECORD(hv::HeadsUpGameDTO);
HV_JSON_INSTANTIATE_RECORD(hv::TriviaGameDTO::AnswerFlag);
HV_JSON_INSTANTIATE_RECORD(hv::TriviaGameDTO::PlayerResult);
HV_JSON_INSTANTIATE_RECORD(hv::TriviaGameDTO::Reveal);
HV_JSON_INSTANTIATE_RECORD(hv::TriviaGameDTO);
HV_JSON_INSTANTIATE_RECORD(hv::QuipGameDTO::PlayerStatus);
HV_JSON_INSTANTIATE_RECORD(hv::QuipGameDTO::Entry);
HV_JSON_INSTANTIATE_RECORD(hv::QuipGameDTO::EntryResult);
HV_JSON_INSTANTIATE_RECORD(hv::QuipGameDTO);
HV_JSON_INSTANTIATE_RECORD(hv::WavelengthGameDTO::LockFlag);
HV_JSON_INSTANTIATE_RECORD(hv::WavelengthGameDTO::GuessResult);
HV_JSON_INSTANTIATE_RECORD(hv::WavelengthGameDTO::Reveal);
HV_JSON_INSTANTIATE_RECORD(hv::WavelengthGameDTO);
// Of ArcadeGameDTO just the nested Player is listed; the outer type has no line here.
HV_JSON_INSTANTIATE_RECORD(hv::ArcadeGameDTO::Player);
HV_JSON_INSTANTIATE_RECORD(hv::RingEventDTO);
HV_JSON_INSTANTIATE_RECORD(hv::RingCancelDTO);
HV_JSON_INSTANTIATE_RECORD(hv::RingEntryDTO);
HV_JSON_INSTANTIATE_RECORD(hv::RingStateDTO);
// UserDTO is also embedded in GuestSessionDTO, so a change to its fields changes the JSON of a
// guest join as well.
HV_JSON_INSTANTIATE_RECORD(hv::UserDTO);
HV_JSON_INSTANTIATE_RECORD(hv::SessionDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ContactMatchDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ContactSuggestionDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ContactPeopleDTO);
HV_JSON_INSTANTIATE_RECORD(hv::FriendInviteDTO);
HV_JSON_INSTANTIATE_RECORD(hv::FriendInvitePreviewDTO);
HV_JSON_INSTANTIATE_RECORD(hv::DevUserDTO);
HV_JSON_INSTANTIATE_RECORD(hv::FriendAcceptedDTO);
// MusicSyncPolicy projects the leader's position from this record's updatedAt, isPlaying,
// progressMS and durationMS, so a change in how those are coded moves where followers are placed.
HV_JSON_INSTANTIATE_RECORD(hv::MusicPlaybackDTO);
HV_JSON_INSTANTIATE_RECORD(hv::MusicActivityDTO);
HV_JSON_INSTANTIATE_RECORD(hv::MusicCommandDTO);
HV_JSON_INSTANTIATE_RECORD(hv::InviteDTO);
HV_JSON_INSTANTIATE_RECORD(hv::PendingInviteDTO);
HV_JSON_INSTANTIATE_RECORD(hv::InvitePreviewDTO);
// Contains a whole UserDTO and PartyDTO, so it depends on the field lists of both.
HV_JSON_INSTANTIATE_RECORD(hv::GuestSessionDTO);
HV_JSON_INSTANTIATE_RECORD(hv::ImposterGameDTO::Player);
HV_JSON_INSTANTIATE_RECORD(hv::ImposterGameDTO::Vote);
HV_JSON_INSTANTIATE_RECORD(hv::ImposterGameDTO::Reveal);
HV_JSON_INSTANTIATE_RECORD(hv::ImposterGameDTO);
