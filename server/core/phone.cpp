/*
 * Turns a number into its canonical form or a refusal that quotes it.
 */
#include "core/phone.h"

#include "core/domain_error.h"

namespace phone {

QString require(const QString& number) {
    if (auto result = canonical(number)) return *result;
    throw DomainError(ErrorKind::invalid, QStringLiteral("Numéro invalide : ") + number);
}

}  // namespace phone
