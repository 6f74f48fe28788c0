/*
 * Reads the SMPP bind list from a JSON file into SmppConfig, or answers its first problem as one
 * line. Each bind's keys go through a BindReader that keeps only the first failure, so the order
 * of the checks decides which message is shown; keys left out keep the defaults of SmppBindConfig.
 * Across binds the parse tracks names, a prefix-to-bind map and the one catch-all bind, and reads
 * a bind's password from the environment only when everything else passed. route then picks a bind
 * for a number by its longest matching prefix.
 */
#include "gateway/smpp_config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace {

// Reads one bind's keys, remembering the first failure as one line.
class BindReader {
public:
    BindReader(const QJsonObject& object, int index) : m_object(object) {
        const QString name = object.value(QStringLiteral("name")).toString();
        // Messages name the bind by its "name" when it has one, else by its place, as binds[2].
        m_where = name.isEmpty() ? QStringLiteral("binds[%1]").arg(index)
                                 : QStringLiteral("bind \"%1\"").arg(name);
    }

    std::optional<QString> failure;

    void fail(const QString& key, const QString& problem) {
        // Only the first problem is kept and later calls change nothing, giving e.g. bind "x":
        // "port" is missing.
        if (!failure) failure = QStringLiteral("%1: \"%2\" %3").arg(m_where, key, problem);
    }

    QString text(const QString& key, bool required, const QString& fallback, int maxLength) {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined()) {
            if (required) fail(key, QStringLiteral("is missing"));
            // An absent optional key gives the fallback with no failure.
            return fallback;
        }
        if (!value.isString()) {
            fail(key, QStringLiteral("must be a string"));
            return fallback;
        }
        const QString s = value.toString();
        // A blank required value is recorded as a failure but still returned, as is an over-long
        // one.
        if (required && s.trimmed().isEmpty()) fail(key, QStringLiteral("is empty"));
        if (s.size() > maxLength)
            fail(key, QStringLiteral("takes %1 characters at most").arg(maxLength));
        return s;
    }

    std::optional<double> number(const QString& key, double min, double max, bool whole) {
        const QJsonValue value = m_object.value(key);
        // Absent is no failure: callers then keep their default.
        if (value.isUndefined()) return std::nullopt;
        const double n = value.toDouble(std::nan(""));
        if (!value.isDouble() || n < min || n > max || (whole && n != std::floor(n))) {
            fail(key, QStringLiteral("expects a %1 from %2 to %3")
                          .arg(whole ? QStringLiteral("whole number") : QStringLiteral("number"))
                          .arg(min)
                          .arg(max));
            return std::nullopt;
        }
        return n;
    }

    int integer(const QString& key, int min, int max, int fallback) {
        // The fallback also stands in after an invalid value, which has then been recorded as the
        // failure.
        return int(number(key, min, max, true).value_or(fallback));
    }

    std::optional<quint8> octet(const QString& key) {
        const auto n = number(key, 0, 255, true);
        if (!n) return std::nullopt;
        return quint8(*n);
    }

private:
    const QJsonObject& m_object;
    QString m_where;
};

// The keys a bind may hold; any other is refused by name rather than ignored, so a mistyped key
// shows.
const QStringList kKeys = {
    QStringLiteral("name"),         QStringLiteral("host"),
    QStringLiteral("port"),         QStringLiteral("system_id"),
    QStringLiteral("password_env"), QStringLiteral("system_type"),
    QStringLiteral("window"),       QStringLiteral("rate"),
    QStringLiteral("prefixes"),     QStringLiteral("source_ton"),
    QStringLiteral("source_npi"),   QStringLiteral("dest_ton"),
    QStringLiteral("dest_npi"),     QStringLiteral("enquire_link_s"),
    QStringLiteral("reconnect_s"),  QStringLiteral("timeout_s"),
    QStringLiteral("max_wait_s"),   QStringLiteral("receipt_wait_h"),
};

}  // namespace

std::variant<SmppConfig, QString> SmppConfig::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read it (%1)").arg(file.errorString());
    // At most 1 MiB (1048576 bytes) of the file is read.
    return parse(file.read(1024 * 1024));
}

std::variant<SmppConfig, QString> SmppConfig::parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1 at offset %2)")
            .arg(error.errorString())
            .arg(error.offset);
    const QJsonValue binds = doc.object().value(QStringLiteral("binds"));
    // doc.object() of a non-object document is empty, so "binds" is then undefined and this
    // message is given.
    if (!doc.isObject() || !binds.isArray() || binds.toArray().isEmpty())
        return QStringLiteral("\"binds\" must be a non-empty list of binds");

    static const QRegularExpression nameRule(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    static const QRegularExpression prefixRule(QStringLiteral("^\\+[0-9]{1,15}$"));
    SmppConfig config;
    QSet<QString> names;
    QHash<QString, QString> prefixOwner;
    QString catchAll;
    const QJsonArray list = binds.toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) return QStringLiteral("binds[%1] must be an object").arg(i);
        const QJsonObject object = list[i].toObject();
        BindReader r(object, i);
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A "password" key is refused even when "password_env" is also given.
            if (it.key() == QLatin1String("password"))
                r.fail(it.key(), QStringLiteral("is not read: the password comes only from the "
                                                "environment variable that \"password_env\" "
                                                "names"));
            else if (!kKeys.contains(it.key()))
                r.fail(it.key(), QStringLiteral("is not a known key"));
        }
        SmppBindConfig b;
        b.name = r.text(QStringLiteral("name"), true, {}, 32);
        // Skipped after an earlier failure, since only that one would be shown.
        if (!r.failure && !nameRule.match(b.name).hasMatch())
            r.fail(QStringLiteral("name"), QStringLiteral("takes letters, digits, _ and - only"));
        if (!r.failure && names.contains(b.name))
            r.fail(QStringLiteral("name"), QStringLiteral("is used by another bind"));
        names.insert(b.name);
        b.host = r.text(QStringLiteral("host"), true, {}, 255).trimmed();
        // integer takes a missing key as no failure, so the presence of "port" is checked here and
        // the fallback 0 never stays in a bind that passes.
        if (!object.contains(QStringLiteral("port")))
            r.fail(QStringLiteral("port"), QStringLiteral("is missing"));
        b.port = quint16(r.integer(QStringLiteral("port"), 1, 65535, 0));
        b.systemId = r.text(QStringLiteral("system_id"), true, {}, 15);
        b.passwordEnv = r.text(QStringLiteral("password_env"), true, {}, 255);
        b.systemType = r.text(QStringLiteral("system_type"), false, {}, 12);
        b.window = r.integer(QStringLiteral("window"), 1, 1000, b.window);
        b.rate = r.integer(QStringLiteral("rate"), 1, 1000000, b.rate);
        b.sourceTon = r.octet(QStringLiteral("source_ton"));
        b.sourceNpi = r.octet(QStringLiteral("source_npi"));
        // Source TON and NPI stay empty when absent; the destination ones fall back to the bind's
        // defaults.
        b.destTon = r.octet(QStringLiteral("dest_ton")).value_or(b.destTon);
        b.destNpi = r.octet(QStringLiteral("dest_npi")).value_or(b.destNpi);
        b.enquireLinkS = r.integer(QStringLiteral("enquire_link_s"), 1, 3600, b.enquireLinkS);
        b.reconnectS =
            r.number(QStringLiteral("reconnect_s"), 0.01, 3600, false).value_or(b.reconnectS);
        b.timeoutS = r.number(QStringLiteral("timeout_s"), 0.1, 3600, false).value_or(b.timeoutS);
        // Up to 30 days (2592000 s), in whole seconds.
        b.maxWaitS = qint64(r.number(QStringLiteral("max_wait_s"), 1, 30 * 86400, true)
                                .value_or(double(b.maxWaitS)));
        // From 1 hour to 720 hours (30 days).
        b.receiptWaitH = r.integer(QStringLiteral("receipt_wait_h"), 1, 24 * 30, b.receiptWaitH);

        const QJsonValue prefixes = object.value(QStringLiteral("prefixes"));
        if (prefixes.isUndefined())
            r.fail(QStringLiteral("prefixes"),
                   QStringLiteral("is missing (an empty list takes every number left)"));
        else if (!prefixes.isArray())
            r.fail(QStringLiteral("prefixes"), QStringLiteral("must be a list"));
        // A value that is not a list gives an empty array here, so the loop runs only for a real
        // list.
        for (const QJsonValue& p : prefixes.toArray()) {
            const QString prefix = p.toString();
            // Non-strings read as empty text and fail the rule, and the message then says "a
            // non-string"; the loop stops at the first bad prefix.
            if (!prefixRule.match(prefix).hasMatch()) {
                r.fail(QStringLiteral("prefixes"),
                       QStringLiteral("holds \"%1\": expected + and digits, as \"+26132\"")
                           .arg(p.isString() ? prefix : QStringLiteral("a non-string")));
                break;
            }
            // A prefix repeated inside one bind is no clash; only another bind's claim is.
            if (prefixOwner.contains(prefix) && prefixOwner.value(prefix) != b.name)
                r.fail(QStringLiteral("prefixes"),
                       QStringLiteral("holds %1, already taken by bind \"%2\"")
                           .arg(prefix, prefixOwner.value(prefix)));
            prefixOwner.insert(prefix, b.name);
            b.prefixes.append(prefix);
        }
        // An empty list makes this bind the catch-all for numbers no prefix matches; a second one
        // is refused with the first one's name.
        if (prefixes.isArray() && b.prefixes.isEmpty()) {
            if (!catchAll.isEmpty())
                r.fail(QStringLiteral("prefixes"),
                       QStringLiteral("is empty, as for bind \"%1\": one bind only takes every "
                                      "number left")
                           .arg(catchAll));
            catchAll = b.name;
        }
        if (!r.failure) {
            // Read only when the bind is otherwise valid, so a broken bind is reported by its own
            // fault rather than by a missing password.
            b.password = qEnvironmentVariable(qPrintable(b.passwordEnv));
            if (b.password.isEmpty())
                r.fail(QStringLiteral("password_env"),
                       QStringLiteral("names %1, which is not set").arg(b.passwordEnv));
        }
        // The first failing bind ends the parse, and the binds read before it are dropped with it.
        if (r.failure) return *r.failure;
        config.binds.append(std::move(b));
    }
    return config;
}

int SmppConfig::route(const QString& number) const {
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < binds.size(); ++i) {
        // A catch-all is taken only while no prefix has matched, and a later match replaces it.
        if (binds[i].prefixes.isEmpty()) {
            if (bestLength < 0) best = i;
            continue;
        }
        for (const QString& prefix : binds[i].prefixes)
            if (prefix.size() > bestLength && number.startsWith(prefix)) {
                best = i;
                bestLength = prefix.size();
            }
    }
    // -1 when nothing matches and no bind takes every number left.
    return best;
}
