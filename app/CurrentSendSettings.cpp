#include "app/CurrentSendSettings.h"

#include "app/DeploymentSettings.h"
#include "app/common.h"

TSendSettings CurrentSendSettings()
{
    const TAccountContext& account = AccountContext();
    return {account.ChurchCode,      account.ReplyNumber,  account.TwilioNumber, Deployment().SegmentsPerSecond,
            account.TwilioService.trimmed(), account.UserId.trimmed()};
}
