#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// Typed reading of one JSON object into a record. Every getter checks the JSON type of a
// present, non-null value and fails the whole read with a FormatError naming the record and
// the key; absent and null values take the getter's default. No number is read from a text
// and no text from a number.
class JsonReader {
public:
    // Fails with FormatError when `value` is not an object.
    JsonReader(const QJsonValue& value, QString record);

    qint64 requiredInt(const QString& key) const;
    qint64 intOr(const QString& key, qint64 fallback) const;
    std::optional<qint64> optionalInt(const QString& key) const;
    QString text(const QString& key, const QString& fallback = {}) const;
    std::optional<QString> optionalText(const QString& key) const;

    // Type-checks a key that the record does not keep.
    template <typename T>
    void checkOnly(const QString& key) const;

    // A list of records under `key`: absent or null is empty; anything but a list of objects
    // fails, and so does any element its reader refuses.
    template <typename T>
    QList<T> list(const QString& key) const {
        const auto value = present(key);
        if (!value) return {};
        if (!value->isArray()) fail(key, "liste");
        QList<T> records;
        const QJsonArray array = value->toArray();
        records.reserve(array.size());
        for (const QJsonValue& element : array) {
            if (!element.isObject()) fail(key, "liste d’objets");
            records.append(T::fromJson(element));
        }
        return records;
    }

    const QJsonObject& object() const { return m_object; }

private:
    // The value under `key`, or nothing when absent or null.
    std::optional<QJsonValue> present(const QString& key) const;
    [[noreturn]] void fail(const QString& key, const char* expected) const;

    QJsonObject m_object;
    QString m_record;
};

template <>
void JsonReader::checkOnly<qint64>(const QString& key) const;
template <>
void JsonReader::checkOnly<QString>(const QString& key) const;

// The list of records under `key` of a server answer (which must be an object).
template <typename T>
QList<T> readList(const QJsonValue& answer, const QString& key) {
    return JsonReader(answer, QStringLiteral("réponse")).list<T>(key);
}

// True when the JSON number is a whole number that fits a 64-bit integer.
bool isJsonInteger(const QJsonValue& value);
