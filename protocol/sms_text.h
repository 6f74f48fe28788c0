#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The rules of an SMS text shared by the application and the server: its length as users count
// it, its parts on the network (GSM 03.38 7-bit or UCS-2), and the name variable {{nom}}.
namespace sms {

// Unicode code points: what the character counters show and the 320 limit counts.
qsizetype codePoints(const QString& text);

enum class Encoding { gsm7, ucs2 };

// True when every character is in the GSM 03.38 default alphabet or its extension table.
bool fitsGsm7(const QString& text);
// Septets of a GSM text: 1 per character, 2 for an extension-table character (€ [ ] { } ^ ~ \ |).
qsizetype septets(const QString& text);

// How a text travels: its alphabet and its parts. One part holds 160 septets (70 UTF-16 units in
// UCS-2); a longer text goes in parts of 153 septets (67 units), never cutting an extension
// character or a surrogate pair in two.
struct Parts {
    Encoding encoding = Encoding::gsm7;
    QList<QString> texts;  // the text of each part, in order
    qsizetype count() const { return texts.size(); }
};
Parts split(const QString& text);
// split(text).count(), without building the parts.
qsizetype segments(const QString& text);

// GSM 03.38 default alphabet, one septet per octet (an extension character is 0x1B then its code),
// for a text that fitsGsm7.
QByteArray encodeGsm7(const QString& text);
// UTF-16 big-endian.
QByteArray encodeUcs2(const QString& text);
// The reverse of encodeGsm7: one septet per octet (the high bit ignored), ESC + code for the
// extension table; an unknown extension code reads as a space, as GSM 03.38 asks.
QString decodeGsm7(QByteArrayView octets);
// UTF-16 big-endian; a last odd octet is dropped.
QString decodeUcs2(QByteArrayView octets);

// True when the text holds a variable: {{ word }} with letters a–z, à–ÿ, digits or "_", in any
// case.
bool hasVariables(const QString& text);

// A text with its name variables found once, to resolve for many recipients.
class Template {
public:
    explicit Template(const QString& text);
    bool hasVariables() const { return m_hasVariables; }
    // As resolveVariables(text, name).
    QString resolve(const QString& name) const;

private:
    QString m_text;
    bool m_hasVariables = false;
    QList<QString> m_pieces;  // the text around the name variables, in order
};

// The text as one recipient reads it: the name variable ({{nom}}, any case, spaces inside the
// braces allowed) becomes the trimmed name, runs of white space become one space, white space
// before , . ; is removed and the result is trimmed. Other variables stay as written. A text
// without any variable comes back unchanged.
QString resolveVariables(const QString& text, const QString& name);

}  // namespace sms
