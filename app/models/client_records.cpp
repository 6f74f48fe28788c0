/*
 * Builds the client screens' records from JSON and holds the few computations on them. Each
 * fromJson opens a JsonReader named after its record, reads ids through requiredInt, counters
 * through intOr with a fallback, and optional texts into empty optionals. Keys read only through
 * checkOnly are examined and then dropped. Daily rows pass their dates through readDay.
 */
#include "models/client_records.h"

#include <cmath>

#include "models/json_reader.h"
#include "services/errors.h"
#include "utils/date_time.h"

Message Message::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("Message"));
    Message m;
    m.id = r.requiredInt(QStringLiteral("id"));
    m.toPhone = r.text(QStringLiteral("to_phone"));
    m.text = r.text(QStringLiteral("text"));
    m.charCount = r.intOr(QStringLiteral("char_count"), 0);
    // segments falls back to 1 while charCount falls back to 0, so a message with neither key
    // still counts as one segment.
    m.segments = r.intOr(QStringLiteral("segments"), 1);
    m.status = r.text(QStringLiteral("status"), QStringLiteral("pending"));
    m.orangeStatus = r.optionalText(QStringLiteral("orange_status"));
    m.senderName = r.optionalText(QStringLiteral("sender_name"));
    m.createdAt = r.text(QStringLiteral("created_at"));
    m.updatedAt = r.optionalText(QStringLiteral("updated_at"));
    // An absent batch_id leaves batchId empty rather than 0.
    m.batchId = r.optionalInt(QStringLiteral("batch_id"));
    return m;
}

Campaign Campaign::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("Campaign"));
    Campaign c;
    c.id = r.requiredInt(QStringLiteral("id"));
    c.createdAt = r.text(QStringLiteral("created_at"));
    c.sendAt = r.optionalText(QStringLiteral("send_at"));
    c.text = r.text(QStringLiteral("text"));
    // Every counter falls back to 0, so a campaign with all counts absent has hasStarted() false,
    // and therefore isFinished() is false too.
    c.recipients = r.intOr(QStringLiteral("recipients"), 0);
    c.pending = r.intOr(QStringLiteral("pending"), 0);
    c.sent = r.intOr(QStringLiteral("sent"), 0);
    c.delivered = r.intOr(QStringLiteral("delivered"), 0);
    c.failed = r.intOr(QStringLiteral("failed"), 0);
    c.uncertain = r.intOr(QStringLiteral("uncertain"), 0);
    c.optedOut = r.intOr(QStringLiteral("opted_out"), 0);
    return c;
}

ScheduledSend ScheduledSend::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("ScheduledSend"));
    ScheduledSend s;
    s.id = r.requiredInt(QStringLiteral("id"));
    s.sendAt = r.text(QStringLiteral("send_at"));
    s.text = r.text(QStringLiteral("text"));
    s.senderName = r.optionalText(QStringLiteral("sender_name"));
    s.recipients = r.intOr(QStringLiteral("recipients"), 0);
    // Unlike Message, segments here falls back to 0, and the status falls back to "scheduled".
    s.segments = r.intOr(QStringLiteral("segments"), 0);
    s.status = r.text(QStringLiteral("status"), QStringLiteral("scheduled"));
    s.createdAt = r.text(QStringLiteral("created_at"));
    return s;
}

// The comparisons are exact and case-sensitive: "Delivered" matches none of them and is returned
// as it stands.
QString Message::statusLabel() const {
    if (status == QLatin1String("pending")) return QStringLiteral("En attente");
    if (status == QLatin1String("sent")) return QStringLiteral("Envoyé");
    if (status == QLatin1String("delivered")) return QStringLiteral("Livré");
    if (status == QLatin1String("failed")) return QStringLiteral("Échec");
    if (status == QLatin1String("uncertain")) return QStringLiteral("Incertain");
    return status;
}

Reply Reply::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("Reply"));
    Reply reply;
    reply.id = r.requiredInt(QStringLiteral("id"));
    reply.fromPhone = r.text(QStringLiteral("from_phone"));
    reply.text = r.text(QStringLiteral("text"));
    reply.receivedAt = r.text(QStringLiteral("received_at"));
    reply.messageId = r.optionalInt(QStringLiteral("message_id"));
    return reply;
}

OptOut OptOut::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("OptOut"));
    OptOut entry;
    entry.phone = r.text(QStringLiteral("phone"));
    // No id is read here, and reason falls back to "manual".
    entry.reason = r.text(QStringLiteral("reason"), QStringLiteral("manual"));
    entry.createdAt = r.text(QStringLiteral("created_at"));
    return entry;
}

DashboardData DashboardData::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("DashboardData"));
    DashboardData d;
    d.credits = r.intOr(QStringLiteral("credits"), 0);
    d.creditsExpiry = r.optionalText(QStringLiteral("credits_expiry"));
    d.totalSent = r.intOr(QStringLiteral("total_sent"), 0);
    d.delivered = r.intOr(QStringLiteral("delivered"), 0);
    d.failed = r.intOr(QStringLiteral("failed"), 0);
    d.inFlight = r.intOr(QStringLiteral("in_flight"), 0);
    // recent_messages is read as a list of Message records. The two counts below are examined and
    // then dropped.
    d.recentMessages = r.list<Message>(QStringLiteral("recent_messages"));
    r.checkOnly<qint64>(QStringLiteral("segments_used"));
    r.checkOnly<qint64>(QStringLiteral("pending_senders"));
    return d;
}

bool DashboardData::isExpired(const QDateTime& now) const {
    return hasExpired(creditsExpiry, now);
}

qint64 DashboardData::usableCredits(const QDateTime& now) const {
    // Expired credits count as zero whatever the stored balance; otherwise the balance is returned
    // whole.
    return isExpired(now) ? 0 : credits;
}

// The milliseconds are cut to whole seconds, divided by 86400 and rounded up. With 90000 seconds
// left, the quotient is about 1.04 and gives 2, and exactly 86400 seconds gives 1. With under a
// second left, or at the expiry itself, seconds is 0 and the result is 0; the result is −1 only
// when ms is below zero.
std::optional<qint64> DashboardData::daysLeft(const QDateTime& now) const {
    if (!creditsExpiry) return std::nullopt;
    const auto expiry = parseDateTime(*creditsExpiry);
    if (!expiry) return std::nullopt;
    const qint64 ms = now.msecsTo(*expiry);
    if (ms < 0) return -1;
    const qint64 seconds = ms / 1000;
    return qint64(std::ceil(double(seconds) / 86400.0));
}

// The ISO parse is paired with a length of exactly ten characters, so only the plain YYYY-MM-DD
// form passes. An empty text fails and throws FormatError with the record name put into the
// message.
QDate readDay(const QString& text, const QString& record) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (text.size() != 10 || !day.isValid())
        throw FormatError(QStringLiteral("%1 : « date » n’est pas une date (AAAA-MM-JJ)")
                              .arg(record)
                              .toStdString());
    return day;
}

DailyActivity DailyActivity::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("DailyActivity"));
    DailyActivity d;
    d.date = readDay(r.text(QStringLiteral("date")), QStringLiteral("DailyActivity"));
    d.sent = r.intOr(QStringLiteral("sent"), 0);
    d.delivered = r.intOr(QStringLiteral("delivered"), 0);
    d.failed = r.intOr(QStringLiteral("failed"), 0);
    return d;
}

Contact Contact::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("Contact"));
    // The braced list follows the member order id, name, phone and is evaluated left to right, so
    // a missing id throws before either text is read. Reordering Contact's members would shift the
    // values.
    return {r.requiredInt(QStringLiteral("id")), r.text(QStringLiteral("name")),
            r.text(QStringLiteral("phone"))};
}

SenderName SenderName::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("SenderName"));
    SenderName s;
    s.id = r.requiredInt(QStringLiteral("id"));
    s.name = r.text(QStringLiteral("name"));
    s.status = r.text(QStringLiteral("status"), QStringLiteral("pending"));
    s.rejectReason = r.optionalText(QStringLiteral("reject_reason"));
    s.createdAt = r.text(QStringLiteral("created_at"));
    r.checkOnly<QString>(QStringLiteral("reviewer_name"));
    return s;
}

StandardMessage StandardMessage::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("StandardMessage"));
    StandardMessage m;
    m.id = r.requiredInt(QStringLiteral("id"));
    m.title = r.text(QStringLiteral("title"));
    m.text = r.text(QStringLiteral("text"));
    m.updatedAt = r.text(QStringLiteral("updated_at"));
    r.checkOnly<QString>(QStringLiteral("created_at"));
    return m;
}

CreditPack CreditPack::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("CreditPack"));
    CreditPack p;
    p.id = r.requiredInt(QStringLiteral("id"));
    p.credits = r.intOr(QStringLiteral("credits"), 0);
    p.amountAr = r.intOr(QStringLiteral("amount_ar"), 0);
    // validityDays falls back to 30, the struct's own default; active and created_at are examined
    // and then dropped.
    p.validityDays = r.intOr(QStringLiteral("validity_days"), 30);
    r.checkOnly<qint64>(QStringLiteral("active"));
    r.checkOnly<QString>(QStringLiteral("created_at"));
    return p;
}

TopupRequest TopupRequest::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("TopupRequest"));
    // The id is read before anything else, so a record without one fails before any other key is
    // read.
    r.requiredInt(QStringLiteral("id"));
    TopupRequest t;
    t.amountAr = r.intOr(QStringLiteral("amount_ar"), 0);
    t.credits = r.intOr(QStringLiteral("credits"), 0);
    t.status = r.text(QStringLiteral("status"), QStringLiteral("pending"));
    t.omTransferId = r.optionalText(QStringLiteral("om_transfer_id"));
    t.createdAt = r.text(QStringLiteral("created_at"));
    r.checkOnly<QString>(QStringLiteral("note"));
    r.checkOnly<QString>(QStringLiteral("om_phone"));
    return t;
}

Transaction Transaction::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("Transaction"));
    r.requiredInt(QStringLiteral("id"));
    Transaction t;
    t.type = r.text(QStringLiteral("type"));
    t.credits = r.intOr(QStringLiteral("credits"), 0);
    t.note = r.optionalText(QStringLiteral("note"));
    t.createdAt = r.text(QStringLiteral("created_at"));
    // amount_ar is examined but not kept in the Transaction.
    r.checkOnly<qint64>(QStringLiteral("amount_ar"));
    return t;
}
