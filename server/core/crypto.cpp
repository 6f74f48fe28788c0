/*
 * Wraps libsodium for password hashing, verification, session tokens and random passwords.
 */
#include "core/crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace crypto {

// sodium_init returns 1 when already initialised, so a repeated call still counts as success.
bool init() {
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    // libsodium writes a NUL-terminated text hash here; QByteArray(out) copies up to that NUL.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& hash, const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    // The verifier reads a C string, so the terminator is appended explicitly.
    const QByteArray terminated = hash + '\0';
    return crypto_pwhash_str_verify(terminated.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

QString newToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes the NUL: 32 bytes give 43 characters plus a terminator.
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, variant)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, variant);
    return QString::fromLatin1(text);
}

QByteArray tokenHash(const QString& token) {
    const QByteArray utf8 = token.toUtf8();
    // A 32-byte unkeyed BLAKE2b hash of the token's UTF-8 bytes.
    QByteArray hash(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()),
                       static_cast<size_t>(hash.size()),
                       reinterpret_cast<const unsigned char*>(utf8.constData()),
                       static_cast<unsigned long long>(utf8.size()), nullptr, 0);
    return hash;
}

QString randomPassword(int length) {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < length; ++i)
        password += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return password;
}

}  // namespace crypto
