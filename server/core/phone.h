#pragma once

#include <QString>
#include <optional>

// Malagasy mobile numbers, the one rule every route that takes a number follows. A number is
// accepted when, once spaces, dots, dashes and parentheses are removed, it is 0 + 9 digits or
// +261 / 00261 / 261 + 9 digits, the 9 national digits starting with 3. Its canonical form is
// +261 and the 9 digits.
namespace phone {

std::optional<QString> canonical(const QString& number);
// The canonical form, or a DomainError (invalid) "Numéro invalide : " + the number as sent.
QString require(const QString& number);

}  // namespace phone
