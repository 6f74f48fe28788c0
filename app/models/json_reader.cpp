/*
 * Reads one JSON object into typed values and rejects any present value of the wrong JSON type. A
 * JsonReader keeps the object and a record name, and each getter goes through present(), which
 * treats a missing key, null and undefined alike as absent. The typed checks then call fail(),
 * which throws a FormatError built from the record and key, so the first bad value stops the whole
 * read. The int and text getters differ only in their defaults: required, fallback or optional.
 */
#include "models/json_reader.h"

#include <QCborValue>

#include "services/errors.h"

bool isJsonInteger(const QJsonValue& value) {
    // Anything that is not a JSON number, including a digit string such as "12", is refused here
    // before the integer test.
    if (!value.isDouble()) return false;
    // The parser keeps integers it read without a fraction or exponent as integers.
    if (QCborValue::fromJsonValue(value).isInteger()) return true;
    return false;
}

// m_record is set in the initializer list, before the check, so the error message below can
// already name the record.
JsonReader::JsonReader(const QJsonValue& value, QString record) : m_record(std::move(record)) {
    if (!value.isObject()) {
        throw FormatError(
            QStringLiteral("%1: un objet JSON est attendu").arg(m_record).toStdString());
    }
    m_object = value.toObject();
}

std::optional<QJsonValue> JsonReader::present(const QString& key) const {
    const auto it = m_object.constFind(key);
    // A null value counts as absent, so text() with a fallback returns the fallback both for a
    // missing key and for "key": null.
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined()) return std::nullopt;
    return *it;
}

void JsonReader::fail(const QString& key, const char* expected) const {
    // The message reads record.key followed by the expectation, for example "User.id: entier
    // obligatoire attendu" for a missing id.
    throw FormatError(QStringLiteral("%1.%2: %3 attendu")
                          .arg(m_record, key, QString::fromUtf8(expected))
                          .toStdString());
}

qint64 JsonReader::requiredInt(const QString& key) const {
    const auto value = optionalInt(key);
    // fail() never returns, so *value below is only reached when a value was found; a present
    // value of the wrong type has already failed inside optionalInt with "entier".
    if (!value) fail(key, "entier obligatoire");
    return *value;
}

qint64 JsonReader::intOr(const QString& key, qint64 fallback) const {
    return optionalInt(key).value_or(fallback);
}

std::optional<qint64> JsonReader::optionalInt(const QString& key) const {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!isJsonInteger(*value)) fail(key, "entier");
    // toInteger() is only reached after isJsonInteger accepted the number, so a value such as 1.5
    // never gets here to be truncated.
    return value->toInteger();
}

QString JsonReader::text(const QString& key, const QString& fallback) const {
    return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonReader::optionalText(const QString& key) const {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isString()) fail(key, "texte");
    return value->toString();
}

template <>
void JsonReader::checkOnly<qint64>(const QString& key) const {
    // The result is discarded; the call only keeps the type check and its exception.
    optionalInt(key);
}
template <>
void JsonReader::checkOnly<QString>(const QString& key) const {
    optionalText(key);
}
