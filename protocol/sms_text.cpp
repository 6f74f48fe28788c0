/*
 * Implements the SMS text rules declared in the header on top of two lookup structures built once,
 * on first use: a hash from character to septet value (or 0x100 plus the extension code) and a
 * 256-entry septet-size array for the Latin-1 range. fitsGsm7 and septets go through septetsOf,
 * which also weighs units for the greedy cutter that split uses to make GSM 7-bit parts of 160/153
 * septets or UCS-2 parts of 70/67 units. The encoders and decoders convert between QString and one
 * octet per septet or big-endian UTF-16. Template finds the {{nom}} occurrences once, and resolve
 * joins the pieces around a name and then tidies the white space.
 */
#include "protocol/sms_text.h"

#include <QHash>
#include <QRegularExpression>
#include <array>

namespace sms {

namespace {

// The GSM 03.38 default alphabet by septet value (ESC, 0x1B, stands for the extension table).
const char16_t kBasic[128] = {
    u'@', u'£', u'$', u'¥', u'è', u'é', u'ù', u'ì', u'ò', u'Ç',  u'\n', u'Ø', u'ø', u'\r', u'Å',
    u'å', u'Δ', u'_', u'Φ', u'Γ', u'Λ', u'Ω', u'Π', u'Ψ', u'Σ',  u'Θ',  u'Ξ', 0x1B, u'Æ',  u'æ',
    u'ß', u'É', u' ', u'!', u'"', u'#', u'¤', u'%', u'&', u'\'', u'(',  u')', u'*', u'+',  u',',
    u'-', u'.', u'/', u'0', u'1', u'2', u'3', u'4', u'5', u'6',  u'7',  u'8', u'9', u':',  u';',
    u'<', u'=', u'>', u'?', u'¡', u'A', u'B', u'C', u'D', u'E',  u'F',  u'G', u'H', u'I',  u'J',
    u'K', u'L', u'M', u'N', u'O', u'P', u'Q', u'R', u'S', u'T',  u'U',  u'V', u'W', u'X',  u'Y',
    u'Z', u'Ä', u'Ö', u'Ñ', u'Ü', u'§', u'¿', u'a', u'b', u'c',  u'd',  u'e', u'f', u'g',  u'h',
    u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'p', u'q', u'r',  u's',  u't', u'u', u'v',  u'w',
    u'x', u'y', u'z', u'ä', u'ö', u'ñ', u'ü', u'à',
};

// One entry of the extension table: the character and the septet that follows ESC for it.
struct Extension {
    char16_t character;
    char code;
};
// Searched linearly by decodeGsm7 and folded into table() with an offset of 0x100, so a value of
// 0x100 or more marks a two-septet character.
const Extension kExtension[] = {
    {u'\f', 0x0A}, {u'^', 0x14}, {u'{', 0x28}, {u'}', 0x29}, {u'\\', 0x2F},
    {u'[', 0x3C},  {u'~', 0x3D}, {u']', 0x3E}, {u'|', 0x40}, {u'€', 0x65},
};

// Character → septet value, or 0x100 + extension code.
const QHash<char16_t, int>& table() {
    static const QHash<char16_t, int> map = [] {
        QHash<char16_t, int> m;
        // Septet 0x1B is skipped, so the ESC control character maps to no septet and counts as
        // outside the alphabet. Example: '@' maps to 0 and '€' to 0x165.
        for (int i = 0; i < 128; ++i)
            if (i != 0x1B) m.insert(kBasic[i], i);
        for (const Extension& e : kExtension) m.insert(e.character, 0x100 + e.code);
        return m;
    }();
    return map;
}

// Septets of each Latin-1 character (0: not in the alphabet), for the common case.
const std::array<quint8, 256>& latin1Septets() {
    // Every Latin-1 character missing from the table keeps size 0; 'é' gets 1 and '^' (extension
    // code 0x14) gets 2.
    static const std::array<quint8, 256> sizes = [] {
        std::array<quint8, 256> s{};
        for (auto it = table().cbegin(); it != table().cend(); ++it)
            if (it.key() < 256) s[it.key()] = it.value() >= 0x100 ? 2 : 1;
        return s;
    }();
    return sizes;
}

// Septets of one UTF-16 unit of a GSM text (0 when it is not in the alphabet).
int septetsOf(QChar c) {
    // Units below 256 avoid hashing; above that range the hash holds characters such as Δ and '€'.
    // Surrogates are never in the table, so text outside the Basic Multilingual Plane never fits
    // GSM 7-bit.
    if (c.unicode() < 256) return latin1Septets()[c.unicode()];
    const auto it = table().constFind(c.unicode());
    if (it == table().constEnd()) return 0;
    return *it >= 0x100 ? 2 : 1;
}

}  // namespace

qsizetype codePoints(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate followed by a low one counts once; a lone surrogate counts as one code
        // point by itself.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

bool fitsGsm7(const QString& text) {
    for (QChar c : text)
        if (septetsOf(c) == 0) return false;
    return true;
}

qsizetype septets(const QString& text) {
    qsizetype n = 0;
    for (QChar c : text) n += septetsOf(c);
    return n;
}

namespace {

// Greedy parts of `capacity` units; `weight(i)` is the size of the unit starting at i and how
// many UTF-16 units it spans (an extension character weighs 2 septets; a surrogate pair spans 2).
template <typename Weight>
QList<QString> cut(const QString& text, qsizetype single, qsizetype capacity, Weight weight) {
    // The first pass weighs the whole text against `single`; only a heavier text is cut, and then
    // into parts of the smaller `capacity`.
    qsizetype total = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [size, span] = weight(i);
        total += size;
        i += span;
    }
    if (total <= single) return {text};
    QList<QString> parts;
    qsizetype start = 0;
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [size, span] = weight(i);
        // A unit that would overflow the current part starts the next one, so no unit is split.
        // Example: 161 plain GSM characters weigh 161 > 160 and give parts of 153 and 8; if the
        // character at index 152 were '€' (152 used + 2 > 153), the first part would stop at 152
        // septets.
        if (used + size > capacity) {
            parts.append(text.mid(start, i - start));
            start = i;
            used = 0;
        }
        used += size;
        i += span;
    }
    // The last part, possibly short.
    parts.append(text.mid(start));
    return parts;
}

}  // namespace

Parts split(const QString& text) {
    Parts parts;
    // An empty text still yields one empty GSM 7-bit part, so count() is 1.
    if (text.isEmpty()) {
        parts.texts = {QString()};
        return parts;
    }
    if (fitsGsm7(text)) {
        parts.encoding = Encoding::gsm7;
        parts.texts = cut(text, 160, 153, [&text](qsizetype i) {
            // Each UTF-16 unit spans 1 and weighs 1 or 2 septets; fitsGsm7 has already ruled out a
            // weight of 0.
            return std::pair<qsizetype, qsizetype>{septetsOf(text[i]), 1};
        });
    } else {
        parts.encoding = Encoding::ucs2;
        parts.texts = cut(text, 70, 67, [&text](qsizetype i) {
            // A surrogate pair weighs 2 units and spans both, which keeps it inside one part; any
            // other unit weighs 1.
            const bool pair =
                text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            return pair ? std::pair<qsizetype, qsizetype>{2, 2}
                        : std::pair<qsizetype, qsizetype>{1, 1};
        });
    }
    return parts;
}

qsizetype segments(const QString& text) {
    // The common cases without building the parts.
    if (fitsGsm7(text)) {
        // For GSM text, at most 160 septets means one part. For UCS-2 text the weight equals
        // text.size(), since a pair weighs 2, so at most 70 units means one part. An empty text
        // fits GSM and gives 1, as split does.
        if (septets(text) <= 160) return 1;
    } else if (text.size() <= 70) {
        return 1;
    }
    return split(text).count();
}

QByteArray encodeGsm7(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        // A character missing from the table adds no octet, so the output length matches
        // septets(text) only for text that fitsGsm7.
        const auto it = table().constFind(c.unicode());
        if (it == table().constEnd()) continue;
        if (*it >= 0x100) {
            // An extension character goes out as ESC and then its code: '€' gives 0x1B 0x65.
            out.append(char(0x1B));
            out.append(char(*it - 0x100));
        } else {
            out.append(char(*it));
        }
    }
    return out;
}

QByteArray encodeUcs2(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        // High byte first: 'é' (U+00E9) gives 0x00 0xE9, and a surrogate pair goes out as its two
        // units.
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

QString decodeGsm7(QByteArrayView octets) {
    QString out;
    out.reserve(octets.size());
    for (qsizetype i = 0; i < octets.size(); ++i) {
        // Septet 0x1B introduces an extension code; any other value indexes kBasic directly.
        const int septet = quint8(octets[i]) & 0x7F;
        if (septet != 0x1B) {
            out.append(QChar(kBasic[septet]));
            continue;
        }
        if (++i >= octets.size()) break;  // an escape with nothing after it
        const char code = char(quint8(octets[i]) & 0x7F);
        // A code missing from kExtension reads as a space; 0x1B 0x65 gives '€'.
        QChar found = u' ';
        for (const Extension& e : kExtension)
            if (e.code == code) found = QChar(e.character);
        out.append(found);
    }
    return out;
}

QString decodeUcs2(QByteArrayView octets) {
    QString out;
    out.reserve(octets.size() / 2);
    // The loop stops while two octets still remain, so a trailing odd octet is ignored.
    for (qsizetype i = 0; i + 1 < octets.size(); i += 2)
        out.append(QChar(char16_t((quint8(octets[i]) << 8) | quint8(octets[i + 1]))));
    return out;
}

namespace {
const QRegularExpression& variable() {
    // Matches any {{word}} variable; it only decides whether resolving has work to do.
    static const QRegularExpression re(
        QStringLiteral("\\{\\{\\s*[a-zà-ÿ0-9_]+\\s*\\}\\}"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
}  // namespace

bool hasVariables(const QString& text) {
    return variable().match(text).hasMatch();
}

namespace {

const QRegularExpression& nameVariable() {
    // Only the name variable, in any case and with optional white space inside the braces, e.g. {{
    // NOM }}.
    static const QRegularExpression re(
        QStringLiteral("\\{\\{\\s*nom\\s*\\}\\}"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Runs of two or more white-space characters become one space ("\s{2,}" → " "), then white
// space before , . ; goes ("\s+([,.;])" → the mark), then the ends are trimmed.
QString tidy(QStringView text) {
    // Writes into a buffer of the input's size, which the output can only shrink from, then
    // truncates it to what was written.
    QString out(text.size(), Qt::Uninitialized);
    QChar* write = out.data();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (!text[i].isSpace()) {
            *write++ = text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < n && text[end].isSpace()) ++end;
        const bool beforeMark =
            end < n && (text[end] == u',' || text[end] == u'.' || text[end] == u';');
        // A single white-space character is copied unchanged, so a lone tab stays a tab; a run of
        // two or more becomes one space; a run just before , . or ; is dropped. Example: "Hi  Ana
        // ," gives "Hi Ana,".
        if (!beforeMark) *write++ = end - i >= 2 ? QChar(u' ') : text[i];
        i = end;
    }
    out.truncate(write - out.constData());
    return out.trimmed();
}

}  // namespace

// A text with no variable at all keeps no pieces, and resolve returns it untouched.
Template::Template(const QString& text) : m_text(text), m_hasVariables(sms::hasVariables(text)) {
    if (!m_hasVariables) return;
    qsizetype from = 0;
    auto matches = nameVariable().globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // Pieces are the text between {{nom}} matches, so n matches give n+1 pieces. Example: "Hi
        // {{nom}}, bye" gives "Hi " and ", bye".
        m_pieces.append(text.mid(from, match.capturedStart() - from));
        from = match.capturedEnd();
    }
    m_pieces.append(text.mid(from));
}

QString Template::resolve(const QString& name) const {
    if (!m_hasVariables) return m_text;
    const QString trimmed = name.trimmed();
    QString joined;
    joined.reserve(m_text.size() + trimmed.size() * m_pieces.size());
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        // The name goes between consecutive pieces; with an empty name "Hi {{nom}}, bye" becomes
        // "Hi , bye", which tidy turns into "Hi, bye". A text whose only variables are not {{nom}}
        // is a single piece and is still tidied.
        if (i > 0) joined += trimmed;
        joined += m_pieces[i];
    }
    return tidy(joined);
}

QString resolveVariables(const QString& text, const QString& name) {
    // Builds a Template on each call; for many recipients, keeping one Template and calling
    // resolve finds the matches only once.
    return Template(text).resolve(name);
}

}  // namespace sms
