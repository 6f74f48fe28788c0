#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <optional>

// One received SMS: its sender, its text and when it arrived (milliseconds since the epoch).
struct SmsMessageLite {
    QString address;
    QString body;
    qint64 date = 0;

    // "address" and "body" texts or null, "date" a number or null (its fraction dropped); any
    // other type fails with FormatError.
    static SmsMessageLite fromMap(const QVariantMap& map);
    bool operator==(const SmsMessageLite&) const = default;
};

// The only door to the phone's SMS inbox, through the "vantiro/sms" method channel. On a
// computer there is no inbox: no permission, and an empty inbox.
class SmsReader {
public:
    static constexpr const char* channelName = "vantiro/sms";
    // How long the permission request waits for the user (tests shorten it).
    static inline std::chrono::milliseconds permissionTimeout{60000};

    // False also when the platform side fails or is missing.
    static QCoro::Task<bool> hasPermission();
    // Asks the user; false when refused, after an error, without a platform side, or when no
    // answer came within permissionTimeout.
    static QCoro::Task<bool> requestPermission();
    // The received messages in the platform side's order; empty when it fails or is missing. An
    // element that is not a map, or a result that is not a list, fails with FormatError.
    static QCoro::Task<QList<SmsMessageLite>> readInbox();

    // The method's result; nothing when the platform side reported an error or is missing.
    static QCoro::Task<std::optional<QVariant>> _invoke(QString method);
};
