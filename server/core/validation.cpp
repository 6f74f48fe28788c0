/*
 * Checks and cleans user-typed fields for several domains. Each function trims where its rule
 * allows and throws an invalid DomainError carrying the French text to show, so callers get either
 * a usable value or an exception.
 */
#include "core/validation.h"

#include "core/domain_error.h"

namespace validation {

QString personName(const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le nom est obligatoire"));
    if (name.size() > 100)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le nom est trop long (100 caractères au plus)"));
    return name;
}

QString email(const QString& text) {
    const QString address = text.trimmed();
    // Only the presence of an "@" is checked, not where it stands; the 254 limit counts the
    // trimmed text.
    if (!address.contains(u'@') || address.size() > 254)
        throw DomainError(ErrorKind::invalid, QStringLiteral("Email invalide"));
    return address;
}

void password(const QString& text) {
    if (text.size() < 6)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le mot de passe doit contenir au moins 6 caractères"));
    if (text.size() > 256)
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le mot de passe est trop long"));
}

std::optional<QString> accountPhone(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString phone = text->trimmed();
    // Blank input after trimming gives no number rather than an error.
    if (phone.isEmpty()) return std::nullopt;
    if (phone.size() > 32)
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le champ « phone » est trop long"));
    return phone;
}

}  // namespace validation
