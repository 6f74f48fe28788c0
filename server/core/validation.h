#pragma once

#include <QString>
#include <optional>

// Input rules shared by several domains. Each answers the cleaned value or throws a DomainError
// (invalid) with the text to show.
namespace validation {

// Trimmed, 1 to 100 characters.
QString personName(const QString& text);
// Trimmed, with an "@", at most 254 characters.
QString email(const QString& text);
// 6 to 256 characters.
void password(const QString& text);
// An account's contact number as typed: trimmed, empty is none, at most 32 characters.
std::optional<QString> accountPhone(const std::optional<QString>& text);

}  // namespace validation
