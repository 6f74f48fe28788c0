/*
 * Builds the administration console's records from JSON, with one JsonReader per call named after
 * its record. Ids go through requiredInt, counters through intOr with a fallback, and texts that
 * may be missing become empty optionals. Keys read only through checkOnly are examined, but their
 * results are dropped. PlatformDay takes readDay from the client records for its date.
 */
#include "models/admin_records.h"

#include "models/client_records.h"
#include "models/json_reader.h"

AdminAccount AdminAccount::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("AdminAccount"));
    AdminAccount a;
    a.id = r.requiredInt(QStringLiteral("id"));
    a.name = r.text(QStringLiteral("name"));
    a.email = r.text(QStringLiteral("email"));
    a.phone = r.optionalText(QStringLiteral("phone"));
    a.active = r.intOr(QStringLiteral("active"), 1) == 1;
    r.checkOnly<QString>(QStringLiteral("created_at"));
    return a;
}

AdminClient AdminClient::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("AdminClient"));
    AdminClient c;
    c.id = r.requiredInt(QStringLiteral("id"));
    c.name = r.text(QStringLiteral("name"));
    c.email = r.text(QStringLiteral("email"));
    c.phone = r.optionalText(QStringLiteral("phone"));
    c.credits = r.intOr(QStringLiteral("credits"), 0);
    c.creditsExpiry = r.optionalText(QStringLiteral("credits_expiry"));
    // The fallback 1 makes an absent flag active. Any stored value other than 1, such as 0 or 2,
    // gives false.
    c.active = r.intOr(QStringLiteral("active"), 1) == 1;
    r.checkOnly<QString>(QStringLiteral("created_at"));
    return c;
}

// No field here goes through requiredInt. Every counter has a fallback of 0, so absent counts read
// as zero.
AdminStats AdminStats::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("AdminStats"));
    AdminStats s;
    s.clients = r.intOr(QStringLiteral("clients"), 0);
    s.messages = r.intOr(QStringLiteral("messages"), 0);
    s.delivered = r.intOr(QStringLiteral("delivered"), 0);
    s.pendingSenders = r.intOr(QStringLiteral("pending_senders"), 0);
    s.pendingTopups = r.intOr(QStringLiteral("pending_topups"), 0);
    s.totalCredits = r.intOr(QStringLiteral("total_credits"), 0);
    s.repliesToday = r.intOr(QStringLiteral("replies_today"), 0);
    s.optOutsToday = r.intOr(QStringLiteral("opt_outs_today"), 0);
    return s;
}

PlatformDay PlatformDay::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("PlatformDay"));
    PlatformDay d;
    // readDay accepts only a ten-character ISO date, so a date-time text or an empty one throws
    // FormatError naming PlatformDay.
    d.date = readDay(r.text(QStringLiteral("date")), QStringLiteral("PlatformDay"));
    d.sent = r.intOr(QStringLiteral("sent"), 0);
    d.delivered = r.intOr(QStringLiteral("delivered"), 0);
    d.failed = r.intOr(QStringLiteral("failed"), 0);
    d.creditsSold = r.intOr(QStringLiteral("credits_sold"), 0);
    return d;
}

AdminSenderRequest AdminSenderRequest::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("AdminSenderRequest"));
    AdminSenderRequest s;
    s.id = r.requiredInt(QStringLiteral("id"));
    // user_id is examined, but its result is discarded; the record has no field for it.
    r.checkOnly<qint64>(QStringLiteral("user_id"));
    s.name = r.text(QStringLiteral("name"));
    // The fallback "pending" matches the struct's default, so an absent status and a default-built
    // record agree.
    s.status = r.text(QStringLiteral("status"), QStringLiteral("pending"));
    s.rejectReason = r.optionalText(QStringLiteral("reject_reason"));
    s.clientName = r.text(QStringLiteral("client_name"));
    s.clientEmail = r.text(QStringLiteral("client_email"));
    s.createdAt = r.text(QStringLiteral("created_at"));
    return s;
}

AdminTopupRequest AdminTopupRequest::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("AdminTopupRequest"));
    AdminTopupRequest t;
    t.id = r.requiredInt(QStringLiteral("id"));
    r.checkOnly<qint64>(QStringLiteral("user_id"));
    t.amountAr = r.intOr(QStringLiteral("amount_ar"), 0);
    t.credits = r.intOr(QStringLiteral("credits"), 0);
    t.status = r.text(QStringLiteral("status"), QStringLiteral("pending"));
    // The note and both om fields are separate optionals, and each stays empty on its own when its
    // key is absent.
    t.note = r.optionalText(QStringLiteral("note"));
    t.omPhone = r.optionalText(QStringLiteral("om_phone"));
    t.omTransferId = r.optionalText(QStringLiteral("om_transfer_id"));
    t.clientName = r.text(QStringLiteral("client_name"));
    t.clientEmail = r.text(QStringLiteral("client_email"));
    t.createdAt = r.text(QStringLiteral("created_at"));
    return t;
}
