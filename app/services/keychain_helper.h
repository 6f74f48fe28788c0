#pragma once

#include <QByteArray>
#include <optional>

// How the application and its keychain helper (vantiro-keychain) speak. One operation per run:
//   vantiro-keychain read KEY     the secret on standard output, exit kFound or kNotFound
//   vantiro-keychain write KEY    on standard input the secret's length in bytes (decimal), a line
//                                 feed, then the secret: a secret cut short is never stored
//   vantiro-keychain remove KEY   an absent entry is not a failure
// Secrets travel only through the pipes, never on the command line. Any other exit: the
// operation failed, the keychain's message on standard error.
namespace keychain_helper {

constexpr int kFound = 0;
constexpr int kNotFound = 3;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The service the entries are filed under.
constexpr const char* kService = "Vantiro";

// What `write` reads on its standard input for `secret`.
inline QByteArray writeInput(const QByteArray& secret) {
    return QByteArray::number(secret.size()) + '\n' + secret;
}

// The secret of a whole `write` input; nothing when the input was cut short or is malformed.
inline std::optional<QByteArray> secretOfWriteInput(const QByteArray& input) {
    const qsizetype eol = input.indexOf('\n');
    if (eol <= 0 || eol > 10) return std::nullopt;
    bool ok = false;
    const qlonglong length = input.left(eol).toLongLong(&ok);
    if (!ok || length < 0 || length != input.size() - eol - 1) return std::nullopt;
    return input.sliced(eol + 1);
}

}  // namespace keychain_helper
