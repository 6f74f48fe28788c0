#include "protocol/phone_number.h"

#include <string_view>

namespace phone {

std::optional<QString> canonical(const QString& number) {
    // The digits and a leading "+", separators dropped, without building a string.
    char16_t compact[24];
    qsizetype length = 0;
    for (QChar c : number) {
        if (c.isSpace() || c == u'.' || c == u'-' || c == u'(' || c == u')') continue;
        if (length == qsizetype(std::size(compact))) return std::nullopt;
        compact[length++] = c.unicode();
    }
    const std::u16string_view digits(compact, size_t(length));
    std::u16string_view national;
    if (digits.starts_with(u"+261"))
        national = digits.substr(4);
    else if (digits.starts_with(u"00261"))
        national = digits.substr(5);
    else if (digits.starts_with(u"261") && digits.size() == 12)
        national = digits.substr(3);
    else if (digits.starts_with(u"0") && digits.size() == 10)
        national = digits.substr(1);
    else
        return std::nullopt;
    if (national.size() != 9 || national[0] != u'3') return std::nullopt;
    for (char16_t c : national)
        if (c < u'0' || c > u'9') return std::nullopt;
    QString result(13, Qt::Uninitialized);
    QChar* out = result.data();
    for (char16_t c : u"+261")
        if (c) *out++ = QChar(c);
    for (char16_t c : national) *out++ = QChar(c);
    return result;
}

}  // namespace phone
