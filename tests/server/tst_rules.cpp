/*
 * Table-driven QtTest cases for the shared SMS rules. Phone numbers go through phone::canonical
 * and phone::require. Texts go through the sms length, segment, split and encoding functions.
 * Message templates go through sms::resolveVariables. Each *_data slot builds rows that QtTest
 * hands one by one to the slot of the same name without the suffix. The last test checks
 * resolveVariables against a regular-expression restatement of the same rule, on thousands of
 * texts from a fixed seed, so a failure recurs identically on every run.
 */
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "core/domain_error.h"
#include "core/phone.h"
#include "protocol/sms_text.h"

// The rules every route shares: Malagasy numbers, the length and parts of an SMS, the name
// variable.
class TestRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs what a user might type with the +261 form expected back. Accepted rows show
    // that spaces, dots, dashes, parentheses, tabs and a 00, + or bare 261 prefix are all dropped.
    // Landlines, foreign numbers, wrong lengths and letters are refused.
    void phoneNumbers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("canonical");  // "" = refused
        QTest::newRow("local with spaces") << "034 12 345 67"
                                           << "+261341234567";
        QTest::newRow("local with dots and dashes") << "032.12-345-67"
                                                    << "+261321234567";
        QTest::newRow("international +261") << "+261 33 98 765 43"
                                            << "+261339876543";
        QTest::newRow("international 00261") << "00261381234567"
                                             << "+261381234567";
        QTest::newRow("international 261") << "261341234567"
                                           << "+261341234567";
        QTest::newRow("parentheses and tab") << "(034)\t12 345 67"
                                             << "+261341234567";
        QTest::newRow("landline") << "020 22 123 45"
                                  << "";
        QTest::newRow("foreign number") << "+33 6 12 34 56 78"
                                        << "";
        QTest::newRow("one digit short") << "034 12 345 6"
                                         << "";
        QTest::newRow("one digit long") << "034 12 345 678"
                                        << "";
        QTest::newRow("letters") << "034 12 34A 67"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        // A 0 written straight after the country code is refused, while the same 0 in parentheses,
        // in the rows below, is accepted as the trunk prefix.
        QTest::newRow("261 with a leading zero") << "+261 034 12 345 67"
                                                 << "";
        // What spreadsheets and phones make of a number.
        QTest::newRow("nine digits: the leading 0 a spreadsheet dropped") << "341234567"
                                                                          << "+261341234567";
        QTest::newRow("nine digits, spaced") << "34 12 345 67"
                                             << "+261341234567";
        // Nine bare digits are read as a number whose leading 0 was lost only when they start with
        // 3, as every accepted number here does, so this one stays refused.
        QTest::newRow("nine digits not starting with 3") << "201234567"
                                                         << "";
        QTest::newRow("the trunk 0 in parentheses") << "+261 (0)34 12 345 67"
                                                    << "+261341234567";
        QTest::newRow("the trunk 0 after 00261") << "00261(0)341234567"
                                                 << "+261341234567";
        // Invisible format characters are dropped wherever they sit, before, inside or after the
        // digits, before the length and prefix are checked.
        QTest::newRow("direction marks and isolates")
            << QStringLiteral("\u200E034 12 345 67\u200F \u2066\u202A\u202C\u2069")
            << "+261341234567";
        QTest::newRow("zero-width spaces")
            << QStringLiteral("\uFEFF034\u200B12\u200C345 67") << "+261341234567";
        // The spreadsheet form of a large number is refused here; spreadsheetNumbers shows it is
        // still recognised as scientific notation.
        QTest::newRow("scientific notation") << "2,61331E+11"
                                             << "";
        // Only ASCII digits count: a final digit from another script makes the number refused
        // rather than read as its digit value.
        QTest::newRow("a digit from another script") << QStringLiteral("034 12 345 6\u0667") << "";
    }
    void phoneNumbers() {
        QFETCH(QString, typed);
        QFETCH(QString, canonical);
        // canonical returns an optional, and value_or maps a refusal to an empty QString so it
        // compares equal to the refused rows.
        QCOMPARE(phone::canonical(typed).value_or(QString()), canonical);
        // For every refused row, require must also throw, and its DomainError message must carry
        // the text exactly as typed, not a cleaned form.
        if (canonical.isEmpty()) {
            try {
                phone::require(typed);
                QFAIL("refused numbers throw");
            } catch (const DomainError& e) {
                QCOMPARE(e.message, QStringLiteral("Numéro invalide : ") + typed);
            }
        }
    }

    // A spreadsheet's scientific notation is told apart from other refusals; format characters
    // are left out of the number as kept.
    void spreadsheetNumbers() {
        // The positive cases cover a comma or dot decimal, a lower-case e, a leading minus, and
        // padding with spaces or a format character.
        for (const char* text : {"2,61331E+11", "3.41234567e8", "-2E5", " 2,6E+11\u200E"})
            QVERIFY2(phone::isScientific(QString::fromUtf8(text)), text);
        // The negative cases are an exponent with no mantissa, a mantissa with a missing or
        // incomplete exponent, trailing letters, a lone e, and an ordinary phone number.
        for (const char* text : {"034 12 345 67", "E+11", "2,6E", "2,6E+", "1e5x", "e"})
            QVERIFY2(!phone::isScientific(QString::fromUtf8(text)), text);
        // clean trims outer spaces and format characters but keeps the spaces between digit
        // groups.
        QCOMPARE(phone::clean(QStringLiteral(" \u200E034 12 345 67\u200F ")),
                 QStringLiteral("034 12 345 67"));
    }

    // Rows give the expected code-point count and segment count. A GSM-7 text fits 160 septets in
    // one part and 153 per part once split, so 161 characters need 2 parts (up to 306) and 307
    // need 3. A UCS-2 text fits 70 units alone and 67 per part, so 71 need 2 (up to 134) and 135
    // need 3.
    void lengthAndParts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chars");
        QTest::addColumn<int>("segments");
        const QString gsm160(160, u'a');
        QTest::newRow("160 GSM characters") << gsm160 << 160 << 1;
        QTest::newRow("161 GSM characters") << gsm160 + u'a' << 161 << 2;
        QTest::newRow("306 GSM characters") << QString(306, u'b') << 306 << 2;
        QTest::newRow("307 GSM characters") << QString(307, u'b') << 307 << 3;
        // € is an extension character costing two septets: 159 + 2 = 161 septets, over the
        // single-part 160. The text therefore needs 2 parts although it has only 160 characters.
        QTest::newRow("extension character at the boundary: 159 + €")
            << QString(159, u'a') + u'€' << 160 << 2;
        // 158 + 2 = 160 septets still fits one part.
        QTest::newRow("extension character within: 158 + €")
            << QString(158, u'a') + u'€' << 159 << 1;
        // 306 septets fit 2 parts of 153 only if the € escape pair were cut between them.
        QTest::newRow("extension character across a part boundary: 152 + € + 152")
            << QString(152, u'a') + u'€' + QString(152, u'a') << 305 << 3;
        // These accented letters belong to the GSM set, so 7 letters and 6 spaces stay one
        // 13-character GSM-7 part.
        QTest::newRow("GSM accents stay GSM") << QStringLiteral("à é è ù ì ò Ç") << 13 << 1;
        // é and à are GSM but ô is not, so the whole text is sent as UCS-2; its 22 units still fit
        // one part of 70.
        QTest::newRow("one accented non-GSM character")
            << QStringLiteral("Salut Hervé, à bientôt") << 22 << 1;
        // The single ô forces UCS-2 on the plain letters after it, so these rows count 16-bit
        // units against 70 and 67.
        QTest::newRow("70 UCS-2 units") << QStringLiteral("ô") + QString(69, u'a') << 70 << 1;
        QTest::newRow("71 UCS-2 units") << QStringLiteral("ô") + QString(70, u'a') << 71 << 2;
        QTest::newRow("134 UCS-2 units") << QStringLiteral("ô") + QString(133, u'a') << 134 << 2;
        QTest::newRow("135 UCS-2 units") << QStringLiteral("ô") + QString(134, u'a') << 135 << 3;
        // codePoints counts the emoji once, while the UCS-2 limits count its two UTF-16 units.
        QTest::newRow("an emoji is 1 character and 2 units") << QStringLiteral("Merci 😀") << 7 << 1;
        QTest::newRow("35 emoji: 70 units") << QString::fromUtf8("😀").repeated(35) << 35 << 1;
        // 72 units exceed 70, so 2 parts are needed. Because 67 is odd, a part that keeps every
        // surrogate pair whole can hold at most 33 emoji (66 units).
        QTest::newRow("36 emoji: 72 units, never cut in two")
            << QString::fromUtf8("😀").repeated(36) << 36 << 2;
    }
    void lengthAndParts() {
        QFETCH(QString, text);
        QFETCH(int, chars);
        QFETCH(int, segments);
        // Beyond the counts, split must return exactly `segments` parts that rejoin to the
        // original text. Each part must respect its encoding's limit, and the 160 or 70 limit
        // applies only when the text is a single part.
        QCOMPARE(sms::codePoints(text), chars);
        QCOMPARE(sms::segments(text), segments);
        const sms::Parts parts = sms::split(text);
        QCOMPARE(parts.count(), segments);
        QCOMPARE(parts.texts.join(QString()), text);
        for (const QString& part : parts.texts) {
            if (parts.encoding == sms::Encoding::gsm7)
                QVERIFY(sms::septets(part) <= (segments == 1 ? 160 : 153));
            else
                QVERIFY(part.size() <= (segments == 1 ? 70 : 67));
        }
    }

    // The GSM-7 expectation is 9 bytes for 7 characters, one extra byte for each of the two
    // extension characters. The UCS-2 expectation is two bytes per UTF-16 unit, 4 bytes for 2
    // letters.
    void gsmEncoding() {
        QCOMPARE(sms::encodeGsm7(QStringLiteral("@£$ é€[")),
                 QByteArray("\x00\x01\x02\x20\x05\x1B\x65\x1B\x3C", 9));
        QCOMPARE(sms::encodeUcs2(QStringLiteral("aé")), QByteArray("\x00\x61\x00\xE9", 4));
    }

    // Rows show the rule. {{nom}} is matched regardless of case and inner spaces and is replaced
    // by the trimmed name. Then runs of white space shrink to one space, white space before , . ;
    // disappears, and the ends are trimmed. Other variables stay in place, and a text with no
    // variable at all comes back untouched.
    void nameVariable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("a name") << "Bonjour {{nom}}, votre commande est prête."
                                << "Rakoto"
                                << "Bonjour Rakoto, votre commande est prête.";
        // With an empty name the text first becomes 'Bonjour , …', and dropping the space before
        // the comma gives 'Bonjour, …'.
        QTest::newRow("no name") << "Bonjour {{nom}}, votre commande est prête."
                                 << ""
                                 << "Bonjour, votre commande est prête.";
        QTest::newRow("upper case and spaces") << "Salut {{ NOM }} !"
                                               << " Hery "
                                               << "Salut Hery !";
        QTest::newRow("another variable stays") << "Salut {{prenom}} {{nom}}"
                                                << "Soa"
                                                << "Salut {{prenom}} Soa";
        // The blank line is two newlines, which form a run of white space and so shrink to one
        // space.
        QTest::newRow("blank line collapsed") << "Bonjour {{nom}}\n\nÀ demain"
                                              << "Lova"
                                              << "Bonjour Lova À demain";
        // With no {{…}} variable at all, the doubled spaces and the space before the comma
        // survive.
        QTest::newRow("no variable: unchanged") << "  Deux  espaces ,  gardés.  "
                                                << "X"
                                                << "  Deux  espaces ,  gardés.  ";
        // Any variable, even one that is not replaced, turns the clean-up on.
        QTest::newRow("only another variable: cleaned") << "  {{code}}  ,ok "
                                                        << "X"
                                                        << "{{code}},ok";
    }
    void nameVariable() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, resolved);
        QCOMPARE(sms::resolveVariables(text, name), resolved);
    }

    // The resolution walks the text by hand; it must give what the rule's own patterns give, for
    // any mix of white space, marks and variables.
    void resolutionMatchesThePatterns() {
        // byPatterns restates the rule with regular expressions. The first pattern decides whether
        // any variable exists; then the name replacement, the run collapse, the punctuation fix
        // and the trim run in that order. UseUnicodePropertiesOption makes \s match non-ASCII
        // spaces as well.
        const auto byPatterns = [](const QString& text, const QString& name) {
            const auto options = QRegularExpression::CaseInsensitiveOption |
                                 QRegularExpression::UseUnicodePropertiesOption;
            if (!QRegularExpression(QStringLiteral("\\{\\{\\s*[a-zà-ÿ0-9_]+\\s*\\}\\}"), options)
                     .match(text)
                     .hasMatch())
                return text;
            QString out = text;
            out.replace(QRegularExpression(QStringLiteral("\\{\\{\\s*nom\\s*\\}\\}"), options),
                        name.trimmed());
            // Only runs of two or more white-space characters become a space, so a single tab or
            // newline is left as it is.
            out.replace(QRegularExpression(QStringLiteral("\\s{2,}"),
                                           QRegularExpression::UseUnicodePropertiesOption),
                        QStringLiteral(" "));
            out.replace(QRegularExpression(QStringLiteral("\\s+([,.;])"),
                                           QRegularExpression::UseUnicodePropertiesOption),
                        QStringLiteral("\\1"));
            return out.trimmed();
        };
        // The pieces mix whole and broken variables, several kinds of white space including two
        // non-ASCII ones, the punctuation the rule handles, and '!', which it does not.
        const QStringList pieces{"{{nom}}",
                                 "{{ NOM }}",
                                 "{{Nom}}",
                                 "{{prenom}}",
                                 " ",
                                 "  ",
                                 "\t",
                                 "\n",
                                 "\r\n",
                                 QString(QChar(0xA0)),
                                 QString(QChar(0x2003)),
                                 ",",
                                 ".",
                                 ";",
                                 "!",
                                 "a",
                                 "é",
                                 "Bonjour",
                                 "{{",
                                 "}}",
                                 "{{ nom"};
        // The names include empty, padded, and ones containing a comma or a tab, so the
        // substitution itself can create white-space runs and spaces before commas.
        const QStringList names{"", "Rakoto", "  Soa  ", "A , B", "x\ty"};
        // A fixed seed gives the same 3000 texts on every run, so a failing comparison can be
        // reproduced.
        QRandomGenerator random(42);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // bounded(1, 12) excludes 12, so each text has 1 to 11 pieces.
            const int length = random.bounded(1, 12);
            for (int i = 0; i < length; ++i) text += pieces[random.bounded(pieces.size())];
            const QString name = names[random.bounded(names.size())];
            QCOMPARE(sms::resolveVariables(text, name), byPatterns(text, name));
        }
    }
};

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
