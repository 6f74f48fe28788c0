// Arbitrary bytes as JSON into every record reader, and as text into the date-time parser and
// the formatters. A reader may refuse with FormatError; nothing else may escape or crash.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "models/admin_records.h"
#include "models/client_records.h"
#include "models/json_reader.h"
#include "models/user.h"
#include "services/errors.h"
#include "utils/date_time.h"
#include "utils/formatters.h"

namespace {
// Only the checks inside fromJson matter here, so the record is thrown away. FormatError is the
// one refusal allowed; any other exception escapes the fuzzer entry and ends the run as a crash.
template <typename Record>
void read(const QJsonValue& value) {
    try {
        Record::fromJson(value);
    } catch (const FormatError&) {
    }
}

// Every reader gets the same value, whether it is an object, an array or one array element, so
// each reader must refuse shapes it does not expect.
void readAll(const QJsonValue& value) {
    read<User>(value);
    read<DashboardData>(value);
    read<Message>(value);
    read<Contact>(value);
    read<SenderName>(value);
    read<StandardMessage>(value);
    read<CreditPack>(value);
    read<TopupRequest>(value);
    read<Transaction>(value);
    read<AdminAccount>(value);
    read<AdminClient>(value);
    read<AdminStats>(value);
    read<AdminSenderRequest>(value);
    read<AdminTopupRequest>(value);
    read<DailyActivity>(value);
    read<PlatformDay>(value);
    try {
        // This call has its own try block, so a refusal from the list reader does not stop the
        // steps after it.
        readList<Contact>(value, QStringLiteral("contacts"));
    } catch (const FormatError&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // No error object is passed, so input that is not JSON gives a null document that is neither
    // an object nor an array, and only the text functions below run on it.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) readAll(doc.object());
    if (doc.isArray()) {
        readAll(doc.array());
        // The array goes in whole and then element by element, so the readers see the list and
        // also each single item.
        for (const QJsonValue& element : doc.array()) readAll(element);
    }
    // fromUtf8 replaces invalid sequences, so the parsers always get a well-formed QString. Their
    // results are discarded because only crashes count.
    const QString text = QString::fromUtf8(bytes);
    parseDateTime(text);
    formatDateTime(text);
    normalizePhoneForDedup(text);
    return 0;
}
