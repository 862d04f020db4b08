#pragma once

// The records of the core model that the REST client sends and receives.

#include "CoreModels/AssetRecords.h"
#include "CoreModels/CallQoSBeacon.h"
#include "CoreModels/ChatRecords.h"
#include "CoreModels/ContactRecords.h"
#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/HealthStatus.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "CoreModels/UserRecords.h"
