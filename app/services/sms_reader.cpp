#include "services/sms_reader.h"

#include <qcorosignal.h>
#include <QObject>
#include <QVariantList>
#include <memory>

#include "services/errors.h"
#include "services/method_channel.h"

namespace {

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

QString textOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.isNull()) return {};
    if (value.typeId() != QMetaType::QString)
        throw FormatError(std::string("SmsMessageLite: \"") + key + "\" is not a text");
    return value.toString();
}

MethodChannel& channel() {
    return MethodChannel::named(QLatin1String(SmsReader::channelName));
}

// The permission answer, kept for whoever still waits for it.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    std::optional<bool> granted;
    std::exception_ptr failure;
Q_SIGNALS:
    void answered();
};

QCoro::Task<> askPermission(std::shared_ptr<PendingAnswer> pending) {
    try {
        QCoro::Task<QVariant> call = channel().invokeMethod(QStringLiteral("requestSmsPermission"));
        const QVariant result = co_await call;
        if (!result.isNull() && result.typeId() != QMetaType::Bool)
            throw FormatError("requestSmsPermission: the answer is not a boolean");
        pending->granted = result.toBool();
    } catch (const PlatformError&) {
        pending->granted = false;
    } catch (const MissingPlatformSide&) {
        pending->granted = false;
    } catch (...) {
        pending->failure = std::current_exception();
    }
    Q_EMIT pending->answered();
}

}  // namespace

SmsMessageLite SmsMessageLite::fromMap(const QVariantMap& map) {
    SmsMessageLite sms;
    sms.address = textOf(map, "address");
    sms.body = textOf(map, "body");
    const QVariant date = map.value(QStringLiteral("date"));
    if (!date.isNull()) {
        if (!isNumber(date)) throw FormatError("SmsMessageLite: \"date\" is not a number");
        sms.date = date.typeId() == QMetaType::Double || date.typeId() == QMetaType::Float
                       ? qint64(date.toDouble())
                       : date.toLongLong();
    }
    return sms;
}

QCoro::Task<std::optional<QVariant>> SmsReader::_invoke(QString method) {
    try {
        QCoro::Task<QVariant> call = channel().invokeMethod(method);
        const QVariant result = co_await call;
        co_return std::optional<QVariant>(result);
    } catch (const PlatformError&) {
    } catch (const MissingPlatformSide&) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SmsReader::hasPermission() {
    const QString method = QStringLiteral("hasSmsPermission");
    const std::optional<QVariant> result = co_await _invoke(method);
    if (!result || result->isNull()) co_return false;
    if (result->typeId() != QMetaType::Bool)
        throw FormatError("hasSmsPermission: the answer is not a boolean");
    co_return result->toBool();
}

QCoro::Task<bool> SmsReader::requestPermission() {
    auto pending = std::make_shared<PendingAnswer>();
    askPermission(pending);
    if (!pending->granted && !pending->failure) {
        // The user may never answer: past the time-out the request counts as refused.
        co_await qCoro(pending.get(), &PendingAnswer::answered, permissionTimeout);
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return pending->granted.value_or(false);
}

QCoro::Task<QList<SmsMessageLite>> SmsReader::readInbox() {
    const QString method = QStringLiteral("readInboxSms");
    const std::optional<QVariant> result = co_await _invoke(method);
    QList<SmsMessageLite> inbox;
    if (!result || result->isNull()) co_return inbox;
    if (result->typeId() != QMetaType::QVariantList)
        throw FormatError("readInboxSms: the answer is not a list");
    for (const QVariant& element : result->toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            throw FormatError("readInboxSms: an element is not a map");
        inbox.append(SmsMessageLite::fromMap(element.toMap()));
    }
    co_return inbox;
}

#include "sms_reader.moc"
