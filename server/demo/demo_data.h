#pragma once

#include <QtGlobal>

struct ServerContext;

// Gives a new demonstration client a living account: contacts with Malagasy names, predefined
// messages, an approved and a pending sender name, top-up requests approved, rejected and
// pending, 200 credits valid 60 days and about thirty past messages in every status.
void seedDemoAccount(ServerContext& context, qint64 accountId);
