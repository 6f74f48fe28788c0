#pragma once

#include <QString>
#include <exception>

// What kind of refusal a rule made. The HTTP layer turns each kind into one status
// (http/router.cpp); the gateway and the realtime hub call the same rules with no request around.
enum class ErrorKind {
    invalid,          // the input breaks a rule
    unauthenticated,  // no live session
    forbidden,        // a signed-in account without the right
    notFound,         // unknown, or another account's
    conflict,         // the state does not allow it (taken, already done)
    noCredit,         // the balance cannot pay
    tooMany,          // throttled
    tooLarge,         // over a size limit
    unavailable,      // the server cannot take it now (busy, or its storage is away)
};

// A refusal with the French text shown to the user.
class DomainError : public std::exception {
public:
    DomainError(ErrorKind kind, QString message) : kind(kind), message(std::move(message)) {}
    const char* what() const noexcept override { return "DomainError"; }

    ErrorKind kind;
    QString message;
};
