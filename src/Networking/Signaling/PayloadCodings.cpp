// The JSON coding of the signaling payloads, compiled once; their headers declare them extern.
#include "Networking/Signaling/ArcadeSignaling.h"
#include "Networking/Signaling/ChatSignaling.h"
#include "Networking/Signaling/DrawingSignaling.h"
#include "Networking/Signaling/GameSignaling.h"
#include "Networking/Signaling/MusicSignaling.h"
#include "Networking/Signaling/RtcSignaling.h"
#include "Networking/Signaling/SignalingEvent.h"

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
HV_JSON_INSTANTIATE_RECORD(hv::ArcadeStatePayload);
