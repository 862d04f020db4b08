#include "Features/Ports/CallWindowPresenting.h"
#include "Features/Ports/CreatePartyRequests.h"
#include "Features/Ports/GameStoreHost.h"

// The ports declare only signals; their meta-objects are compiled here once.
#include "moc_CallWindowPresenting.cpp"
#include "moc_CreatePartyRequests.cpp"
#include "moc_GameStoreHost.cpp"
