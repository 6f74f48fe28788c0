#pragma once

class Accounts;
class Clock;
class Database;
class PasswordHasher;
class RealtimeHub;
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
};
