#pragma once

#include <QByteArray>
#include <QString>

// Password hashing (argon2id), session tokens and their hashes, through libsodium.
namespace crypto {

// Initialises libsodium; false when it cannot be used.
bool init();

// An argon2id hash in libsodium's text form; throws std::runtime_error when out of memory.
QByteArray hashPassword(const QString& password);
bool verifyPassword(const QByteArray& hash, const QString& password);

// 32 random bytes as base64url without padding.
QString newToken();
// The stored form of a token: its BLAKE2b-256 hash.
QByteArray tokenHash(const QString& token);

// A random password of `length` characters from an unambiguous alphabet.
QString randomPassword(int length = 20);

}  // namespace crypto
