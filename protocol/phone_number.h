#pragma once

#include <QString>
#include <optional>

// Malagasy mobile numbers, the one rule both ends follow (the server for every route that takes
// a number, the application before it sends or imports). A number is accepted when, once spaces,
// dots, dashes and parentheses are removed, it is 0 + 9 digits or +261 / 00261 / 261 + 9 digits,
// the 9 national digits starting with 3. Its canonical form is +261 and the 9 digits.
namespace phone {

std::optional<QString> canonical(const QString& number);

}  // namespace phone
