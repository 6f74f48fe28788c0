#pragma once

class Accounts;
class Campaigns;
class Clock;
class Contacts;
class Database;
class Ledger;
class Messages;
class OptOuts;
class PasswordHasher;
class PredefinedMessages;
class RealtimeHub;
class Replies;
class SenderNames;
class SmsGateway;
class Topups;
struct ServerSettings;

// What the routes of every domain reach: the settings, the clock, the storage, the realtime hub
// and the domains themselves. Built and owned by PlatformServer.
struct ServerContext {
    const ServerSettings& settings;
    Clock& clock;
    Database& db;
    PasswordHasher& hasher;
    RealtimeHub& hub;
    Accounts& accounts;
    Ledger& ledger;
    Contacts& contacts;
    PredefinedMessages& predefinedMessages;
    SenderNames& senderNames;
    Messages& messages;
    SmsGateway& gateway;
    Topups& topups;
    OptOuts& optOuts;
    Replies& replies;
    Campaigns& campaigns;
};
