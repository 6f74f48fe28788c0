/*
 * Writes JSON text by hand so that an object's keys keep the order they were added in. Each value
 * is encoded to compact JSON once, when it is added, and kept as bytes next to its key; toJson
 * then joins the pairs between braces. Scalars go through encodeJsonValue, while nested objects
 * and lists of objects go through their own toJson, so key order holds at every level of nesting.
 */
#include "utils/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

QByteArray encodeJsonValue(const QJsonValue& value) {
    // QJsonDocument only writes arrays and objects: write a one-element array, strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Example: the string a is written as ["a"], and mid(1, size - 2) keeps "a"; the number 2 is
    // written as [2] and gives 2.
    return wrapped.mid(1, wrapped.size() - 2);
}

QString jsonTextForm(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Below 1e15 a whole double converts to qint64 exactly, so 2.0 prints as 2 and not in
        // exponent form. Other values take 15 significant digits, so 1.1 prints as 1.1.
        if (std::floor(d) == d && std::abs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    return QString::fromUtf8(encodeJsonValue(value));
}

OrderedJsonObject& OrderedJsonObject::addEncoded(const QString& key, QByteArray encoded) {
    // A key added again replaces its value in place, so it keeps the position of its first
    // addition and appears only once.
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(encoded);
            return *this;
        }
    }
    m_entries.append({key, std::move(encoded)});
    return *this;
}

OrderedJsonObject& OrderedJsonObject::add(const QString& key, const QJsonValue& value) {
    return addEncoded(key, encodeJsonValue(value));
}

OrderedJsonObject& OrderedJsonObject::add(const QString& key, const std::optional<QString>& value) {
    return add(key, value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
}

OrderedJsonObject& OrderedJsonObject::add(const QString& key, const OrderedJsonObject& value) {
    return addEncoded(key, value.toJson());
}

OrderedJsonObject& OrderedJsonObject::add(const QString& key,
                                          const QList<OrderedJsonObject>& values) {
    QByteArray encoded = "[";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i) encoded += ',';
        encoded += values[i].toJson();
    }
    encoded += ']';
    return addEncoded(key, std::move(encoded));
}

QByteArray OrderedJsonObject::toJson() const {
    QByteArray out = "{";
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (i) out += ',';
        out += encodeJsonValue(QJsonValue(m_entries[i].first));
        out += ':';
        out += m_entries[i].second;
    }
    out += '}';
    return out;
}
