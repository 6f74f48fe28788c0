#pragma once

#include <QString>
#include <stdexcept>

// Failures of the application's services. Screens tell them apart with separate catch clauses.

// The server refused the request; `message` is the text to show.
class ApiException : public std::exception {
public:
    explicit ApiException(QString message)
        : message(std::move(message)), m_what(this->message.toUtf8()) {}
    const char* what() const noexcept override { return m_what.constData(); }
    QString message;

private:
    QByteArray m_what;
};

// Base of the failures that happen before an answer is read.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No status line and headers within the request time-out.
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// Unreachable or refused server, TLS failure, or a body that does not decode in its charset.
class TransportError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// What every page shows for a failure that is not a server refusal (no network, the time-out,
// an unreadable answer): never the network layer's own (English) description.
inline QString networkErrorText() {
    return QStringLiteral("Erreur réseau. Vérifiez votre connexion.");
}

// A record reader refused the JSON it was given.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings store or the secret store could not be written or read.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
