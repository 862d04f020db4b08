// The JSON coding of the request bodies and signaling payloads, compiled once.
// Each header declares its records' codings extern, so the units that use them call these copies.
#include "Networking/Rest/RequestBodies.h"
#include "Networking/Signaling/ArcadeSignaling.h"
#include "Networking/Signaling/ChatSignaling.h"
#include "Networking/Signaling/DrawingSignaling.h"
#include "Networking/Signaling/GameSignaling.h"
#include "Networking/Signaling/MusicSignaling.h"
#include "Networking/Signaling/RtcSignaling.h"
#include "Networking/Signaling/SignalingEvent.h"

// Each record has exactly one line. A record declared extern in its header but missing here fails
// to link wherever its coding is used, and a second line would define the same coding twice. The
// names are qualified with hv:: because these lines stand outside the namespace.
HV_JSON_INSTANTIATE_RECORD(hv::OkDTO);
HV_JSON_INSTANTIATE_RECORD(hv::PendingSignInDTO);
HV_JSON_INSTANTIATE_RECORD(hv::CreateAssetBody);
HV_JSON_INSTANTIATE_RECORD(hv::CompleteMultipartBody);
HV_JSON_INSTANTIATE_RECORD(hv::CreatePartyBody);
HV_JSON_INSTANTIATE_RECORD(hv::AnswerRingBody);
HV_JSON_INSTANTIATE_RECORD(hv::DeclineRingBody);
HV_JSON_INSTANTIATE_RECORD(hv::SetPartyMuteBody);
HV_JSON_INSTANTIATE_RECORD(hv::AddPartyMemberBody);
HV_JSON_INSTANTIATE_RECORD(hv::PhoneNumberBody);
HV_JSON_INSTANTIATE_RECORD(hv::VerifyPhoneBody);
HV_JSON_INSTANTIATE_RECORD(hv::DisplayNameBody);
HV_JSON_INSTANTIATE_RECORD(hv::RegisterDeviceBody);
HV_JSON_INSTANTIATE_RECORD(hv::CreateInviteBody);
HV_JSON_INSTANTIATE_RECORD(hv::AcceptPendingInviteBody);
HV_JSON_INSTANTIATE_RECORD(hv::RedeemInviteBody);
HV_JSON_INSTANTIATE_RECORD(hv::JoinInviteAsFullUserBody);
HV_JSON_INSTANTIATE_RECORD(hv::DevAddFriendBody);
HV_JSON_INSTANTIATE_RECORD(hv::ContactEntry);
HV_JSON_INSTANTIATE_RECORD(hv::SyncContactsBody);
// The header that defines a record has to be included above, since its coding is compiled from the
// full type and a forward declaration would not do.
HV_JSON_INSTANTIATE_RECORD(hv::DrawingStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingStrokesPayload);
HV_JSON_INSTANTIATE_RECORD(hv::PartyStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::GameStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::ChatMessagePayload);
HV_JSON_INSTANTIATE_RECORD(hv::ChatClearedPayload);
HV_JSON_INSTANTIATE_RECORD(hv::RtcRemoteTrackDTO);
HV_JSON_INSTANTIATE_RECORD(hv::RtcPayload);
HV_JSON_INSTANTIATE_RECORD(hv::RtcConnectedAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::RtcAnswerAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::RtcUnpublishedAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::MusicStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::MusicCommandPayload);
// To add a record, declare its coding extern in its header and add a line here; to remove one,
// take out both, as a line left behind names a type that no longer exists.
HV_JSON_INSTANTIATE_RECORD(hv::ArcadeStatePayload);
