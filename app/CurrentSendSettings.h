#pragma once

#include "messaging/send/SendSettings.h"

// The send side's settings as this process has them now: the signed-in
// organisation's (empty before sign-in) and the deployment's.
TSendSettings CurrentSendSettings();
