/*
 * Event names shared by the realtime hub and its clients. A name here must match the clients'
 * spelling exactly, since events are matched by string comparison.
 */
#pragma once

#include <QString>

// The realtime event names, as both ends spell them.
namespace events {

// Sign-in handshake: the client sends auth with a token; the hub answers auth:ok with user_id, or
// auth:error.
inline const QString auth = QStringLiteral("auth");
inline const QString authOk = QStringLiteral("auth:ok");
inline const QString authError = QStringLiteral("auth:error");

// Names the hub sends to clients; onEvent ignores every incoming event except auth.
inline const QString messageNew = QStringLiteral("message:new");
inline const QString messageStatus = QStringLiteral("message:status");
inline const QString creditsUpdate = QStringLiteral("credits:update");
inline const QString campaignProgress = QStringLiteral("campaign:progress");
inline const QString scheduledUpdate = QStringLiteral("scheduled:update");
inline const QString senderStatus = QStringLiteral("sender:status");
inline const QString senderUpdated = QStringLiteral("sender:updated");
inline const QString senderDeleted = QStringLiteral("sender:deleted");
inline const QString topupStatus = QStringLiteral("topup:status");
inline const QString replyNew = QStringLiteral("reply:new");
inline const QString optoutUpdate = QStringLiteral("optout:update");
// Admin events go to the administrators' room; adminStats is sent with an empty object, merged to
// at most one a second.
inline const QString adminStats = QStringLiteral("admin:stats");
inline const QString adminNewSender = QStringLiteral("admin:new-sender");
inline const QString adminNewTopup = QStringLiteral("admin:new-topup");

}  // namespace events
