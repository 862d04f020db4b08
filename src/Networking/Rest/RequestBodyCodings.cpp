// The JSON coding of the request bodies, compiled once; RequestBodies.h declares them extern.
#include "Networking/Rest/RequestBodies.h"

// Explicit instantiations that pair with the extern declarations in the header. A record declared
// extern there needs its line here too: without it, code that uses the coding still compiles but
// fails to link. Keep one line per record and repeat it in no other source file, as a program may
// hold just one explicit instantiation definition of a template.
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
