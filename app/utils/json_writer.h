#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// A JSON object that keeps its keys in the order they were added (QJsonObject sorts them).
// Every request body and every stored JSON text is written through it.
class OrderedJsonObject {
public:
    OrderedJsonObject& add(const QString& key, const QJsonValue& value);
    OrderedJsonObject& add(const QString& key, const QString& value) {
        return add(key, QJsonValue(value));
    }
    OrderedJsonObject& add(const QString& key, const char* value) = delete;
    OrderedJsonObject& add(const QString& key, qint64 value) { return add(key, QJsonValue(value)); }
    OrderedJsonObject& add(const QString& key, int value) { return add(key, QJsonValue(value)); }
    OrderedJsonObject& add(const QString& key, bool value) { return add(key, QJsonValue(value)); }
    // An absent value is written as null.
    OrderedJsonObject& add(const QString& key, const std::optional<QString>& value);
    OrderedJsonObject& add(const QString& key, const OrderedJsonObject& value);
    OrderedJsonObject& add(const QString& key, const QList<OrderedJsonObject>& values);

    // Compact JSON text, UTF-8.
    QByteArray toJson() const;

private:
    OrderedJsonObject& addEncoded(const QString& key, QByteArray encoded);

    QList<QPair<QString, QByteArray>> m_entries;  // key, encoded value
};

// Compact JSON text of any value, including scalars at the top level.
QByteArray encodeJsonValue(const QJsonValue& value);

// A value's text form for display: a text as it is, a whole number without a fraction
// (2 → "2"), another number as written (1.1 → "1.1"), anything else as compact JSON.
QString jsonTextForm(const QJsonValue& value);
