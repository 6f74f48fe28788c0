#pragma once

#include <QString>
#include <optional>

// Malagasy mobile numbers, the one rule both ends follow (the server for every route that takes
// a number, the application before it sends or imports). A number is accepted when, once spaces,
// dots, dashes, parentheses and invisible format characters (direction marks, zero-width spaces)
// are removed, it is 0 + 9 digits, +261 / 00261 / 261 + 9 digits (a "(0)" written after the
// country code is left out), or the 9 national digits alone (a spreadsheet that took the column
// as numbers drops the leading 0); the 9 national digits start with 3. Its canonical form is +261
// and the 9 digits.
namespace phone {

// The longest number read, in characters, before anything else is done with it.
constexpr qsizetype maxLength = 40;

std::optional<QString> canonical(const QString& number);

// The text without invisible format characters (Unicode category Cf: U+200B–U+200F,
// U+202A–U+202E, U+2066–U+2069, U+FEFF…) and trimmed: how a number is kept as written.
QString clean(const QString& number);

// A number a spreadsheet wrote in scientific notation ("2,61331E+11", "3.41234567e8"): its
// digits are lost, only the person who typed it can give them again.
bool isScientific(const QString& number);
inline QString scientificNotice() {
    return QStringLiteral(
        "Numéro abîmé par le tableur (notation scientifique) : ressaisissez-le en texte");
}

}  // namespace phone
