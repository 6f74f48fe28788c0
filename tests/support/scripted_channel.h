#pragma once

#include <qcorosignal.h>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <tuple>

#include "services/method_channel.h"

// A platform side for a method channel, scripted by the test: each method answers a value, a
// platform error, or never; every call is logged. Installed under its name while it lives.
class ScriptedChannel : public MethodChannel {
public:
    struct Answer {
        enum class Kind { value, platformError, never } kind = Kind::value;
        QVariant value;
    };
    static Answer value(const QVariant& v) { return {Answer::Kind::value, v}; }
    static Answer error() { return {Answer::Kind::platformError, {}}; }
    static Answer never() { return {Answer::Kind::never, {}}; }

    explicit ScriptedChannel(QString name) : m_name(std::move(name)) {
        MethodChannel::install(m_name, this);
    }
    // Calls that never answered end now, with a null result.
    ~ScriptedChannel() override {
        m_anchor.reset();
        MethodChannel::install(m_name, nullptr);
    }

    QHash<QString, Answer> answers;
    QStringList calls;

    QCoro::Task<QVariant> invokeMethod(QString method) override {
        calls.append(method);
        const Answer answer = answers.value(method);
        if (answer.kind == Answer::Kind::platformError)
            throw PlatformError(QStringLiteral("scripted failure"));
        if (answer.kind == Answer::Kind::never) {
            co_await qCoro(m_anchor.get(), &QObject::destroyed);
            co_return QVariant();
        }
        co_return answer.value;
    }

    // An inbox of (address, body, date) for "readInboxSms", with both permissions granted.
    void grantInbox(const QList<std::tuple<QString, QString, qint64>>& messages) {
        QVariantList inbox;
        for (const auto& [address, body, date] : messages)
            inbox.append(QVariantMap{{"address", address}, {"body", body}, {"date", date}});
        answers[QStringLiteral("hasSmsPermission")] = value(true);
        answers[QStringLiteral("readInboxSms")] = value(inbox);
    }

private:
    QString m_name;
    std::unique_ptr<QObject> m_anchor = std::make_unique<QObject>();
};
