#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

#include "services/errors.h"
#include "utils/json_writer.h"
#include "wait.h"

// Runs a request to its end and describes how it ended, for tables of expected outcomes:
// "value:" + compact JSON, "api:" + message, "timeout", "transport" or "format".
inline QString outcomeOf(QCoro::Task<QJsonValue> task) {
    try {
        const QJsonValue value = test::wait(std::move(task));
        return QStringLiteral("value:") + QString::fromUtf8(encodeJsonValue(value));
    } catch (const ApiException& e) {
        return QStringLiteral("api:") + e.message;
    } catch (const TimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const TransportError&) {
        return QStringLiteral("transport");
    } catch (const FormatError&) {
        return QStringLiteral("format");
    }
}
