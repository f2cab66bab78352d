#pragma once

#include <QString>

class TQuery;
struct TAccountContext;

// Checks a user ID and password against the administrator accounts. Returns 1
// when an account matches and 0 otherwise, and leaves the query open on the
// matching rows. Both texts are trimmed first. Database errors are thrown.
int AuthenticUser(TQuery& query, const QString& UserName, const QString& password);

// The signed-in organisation read from the current row of a successful check.
// Throws AppError when churchcode or CodeCharged is NULL.
TAccountContext AccountFromRow(const TQuery& query);
// The organisation's Messaging Service into `account` (by its ChurchCode):
// empty, with ServiceColumn false, on a database that has no such column.
void ReadMessagingService(TQuery& query, TAccountContext& account);
