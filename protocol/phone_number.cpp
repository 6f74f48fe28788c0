/*
 * Normalises Malagasy mobile numbers and recognises numbers a spreadsheet turned into scientific
 * notation. canonical copies the input into a fixed buffer with separators dropped, chooses the
 * national part by prefix and length, checks it, and builds the +261 form. clean strips format
 * characters and trims. isScientific parses the cleaned text with a single cursor shared by a
 * digit-run helper.
 */
#include "protocol/phone_number.h"

#include <string_view>

namespace phone {

namespace {

bool isFormat(QChar c) {
    return c.category() == QChar::Other_Format;
}

}  // namespace

std::optional<QString> canonical(const QString& number) {
    // The digits and a leading "+", separators dropped, without building a string.
    char16_t compact[24];
    qsizetype length = 0;
    const QChar* const end = number.constData() + number.size();
    for (const QChar* p = number.constData(); p < end; ++p) {
        const QChar c = *p;
        if (c.isSpace() || c == u'.' || c == u'-' || c == u')' || isFormat(c)) continue;
        if (c == u'(') {
            // "+261 (0)34 …": the trunk 0 some write after the country code.
            const std::u16string_view sofar(compact, size_t(length));
            if (end - p >= 3 && p[1] == u'0' && p[2] == u')' &&
                (sofar == u"+261" || sofar == u"00261" || sofar == u"261"))
                p += 2;
            continue;
        }
        // Input that keeps more than 24 characters after separators are dropped is rejected, not
        // truncated. A well-formed number keeps at most 14 ("00261" and nine digits).
        if (length == qsizetype(std::size(compact))) return std::nullopt;
        compact[length++] = c.unicode();
    }
    const std::u16string_view digits(compact, size_t(length));
    std::u16string_view national;
    // Example: "034 12 345 67" compacts to "0341234567". That is ten units starting with 0, so the
    // national part is "341234567" and the result is "+261341234567".
    if (digits.starts_with(u"+261"))
        national = digits.substr(4);
    else if (digits.starts_with(u"00261"))
        national = digits.substr(5);
    else if (digits.starts_with(u"261") && digits.size() == 12)
        national = digits.substr(3);
    else if (digits.starts_with(u"0") && digits.size() == 10)
        national = digits.substr(1);
    else if (digits.size() == 9)
        national = digits;
    else
        return std::nullopt;
    if (national.size() != 9 || national[0] != u'3') return std::nullopt;
    for (char16_t c : national)
        if (c < u'0' || c > u'9') return std::nullopt;
    QString result(13, Qt::Uninitialized);
    QChar* out = result.data();
    // The literal's array ends with its NUL, which the test skips. So four prefix characters and
    // nine digits exactly fill the 13 reserved.
    for (char16_t c : u"+261")
        if (c) *out++ = QChar(c);
    for (char16_t c : national) *out++ = QChar(c);
    return result;
}

QString clean(const QString& number) {
    QString text = number;
    text.removeIf(isFormat);
    return text.trimmed();
}

bool isScientific(const QString& number) {
    // [+-]digits[(.|,)digits](e|E)[+-]digits, spaces and format characters aside.
    const QString text = clean(number);
    qsizetype i = 0;
    // Consumes a run of digits from i and answers whether it read at least one. For example,
    // "2,61331E+11" passes as 2 , 61331 E + 11 with i ending at the size.
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && text[i].isDigit()) ++i;
        return i > from;
    };
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (!digits()) return false;
    if (i < text.size() && (text[i] == u'.' || text[i] == u',')) {
        ++i;
        if (!digits()) return false;
    }
    if (i >= text.size() || (text[i] != u'e' && text[i] != u'E')) return false;
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    return digits() && i == text.size();
}

}  // namespace phone
