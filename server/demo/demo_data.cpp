/*
 * Fills a demonstration client account through the server's own domain services: contacts,
 * predefined messages, sender names, credits, top-up requests and a history of past messages.
 * Steps that may clash with data another account already holds run inside unlessTaken, which
 * swallows only conflict refusals, so the seeding goes on. The credit grant is sized from the
 * history's segment count and the first offered pack, so that 200 remain once the history is paid.
 */
#include "demo/demo_data.h"

#include "accounts/accounts.h"
#include "accounts/ledger.h"
#include "contacts/contacts.h"
#include "core/clock.h"
#include "core/domain_error.h"
#include "core/server_context.h"
#include "core/time_text.h"
#include "messages/messages.h"
#include "predefined_messages/predefined_messages.h"
#include "protocol/sms_text.h"
#include "sender_names/sender_names.h"
#include "topups/topups.h"

namespace {

struct Person {
    const char* name;
    const char* phone;
};

// The people are used in order and cycled, both as contacts and as recipients of the past
// messages.
const Person kPeople[] = {
    {"Rakoto Andrianaivo", "034 12 345 67"},   {"Rasoa Rakotomalala", "032 45 678 12"},
    {"Hery Randrianarisoa", "033 98 765 43"},  {"Voahangy Razafindrakoto", "034 21 436 58"},
    {"Fanja Rabemananjara", "038 76 543 21"},  {"Tiana Rasoanaivo", "032 11 223 34"},
    {"Mamy Ravelonarivo", "034 55 667 78"},    {"Nirina Andriamanalina", "033 44 556 67"},
    {"Toky Ramanantsoa", "032 99 887 76"},     {"Lova Razanamparany", "034 66 554 43"},
    {"Hanitra Rakotondrabe", "038 12 121 21"}, {"Faly Andriambololona", "032 31 415 92"},
    {"Miora Rasolofoniaina", "034 27 182 81"}, {"Njaka Rajaonarison", "033 16 180 33"},
    {"Onja Raharimalala", "032 14 142 13"},    {"Zo Randriamampionona", "034 17 320 50"},
    {"Soa Razafimahatratra", "038 22 360 67"}, {"Haja Rakotoarisoa", "032 26 457 51"},
    {"Ando Ramaroson", "034 30 277 56"},       {"Tsiry Andrianjafy", "033 57 721 56"},
};

// {{nom}} is filled with the recipient's first name by sms::resolveVariables when the past
// messages are built.
const char* const kTexts[] = {
    "Bonjour {{nom}}, votre commande est prête. Passez la récupérer à Analakely avant 17 h.",
    "Rappel : votre rendez-vous est confirmé demain à 9 h. Merci de votre confiance.",
    "Promo du week-end : -20 % sur toute la boutique, samedi et dimanche seulement !",
    "Bonjour {{nom}}, votre facture du mois est disponible. Paiement possible par Orange Money.",
    "Votre colis est en route. Livraison prévue entre 14 h et 16 h.",
};

// Runs one step of the seeding that another account may already hold (a sender name, a
// payment's Trans Id, when an earlier demo e-mail was seeded on the same data): the demo goes
// on without it.
template <typename Step>
void unlessTaken(Step&& step) {
    try {
        step();
    } catch (const DomainError& refusal) {
        // Any other refusal, and any other exception, still stops the seeding.
        if (refusal.kind != ErrorKind::conflict) throw;
    }
}

}  // namespace

void seedDemoAccount(ServerContext& context, qint64 accountId) {
    for (const Person& person : kPeople)
        context.contacts.create(accountId, QString::fromUtf8(person.name),
                                QString::fromUtf8(person.phone));

    context.predefinedMessages.create(
        accountId, QStringLiteral("Commande prête"),
        QStringLiteral("Bonjour {{nom}}, votre commande est prête. À bientôt !"));
    context.predefinedMessages.create(
        accountId, QStringLiteral("Rappel de rendez-vous"),
        QStringLiteral("Rappel : votre rendez-vous est prévu demain. Merci de confirmer."));
    context.predefinedMessages.create(
        accountId, QStringLiteral("Annulation"),
        QStringLiteral(
            "Nous sommes désolés : votre rendez-vous est annulé. Nous vous recontacterons."));

    // Stays empty when the request is refused as a conflict; every past message then goes without
    // a sender name.
    std::optional<QString> approvedName;
    unlessTaken([&] {
        const auto approved = context.senderNames.request(accountId, QStringLiteral("MaBoutique"));
        context.senderNames.approve(approved.id, std::nullopt);
        approvedName = approved.name;
    });
    unlessTaken([&] { context.senderNames.request(accountId, QStringLiteral("Promo Tana")); });

    // Past campaigns, spread over the last ten days: settled history in every status a message
    // keeps, none waiting (a waiting one would reach the operator at the next start).
    const QDateTime now = context.clock.now();
    const char* const statuses[] = {"delivered", "delivered", "delivered", "failed",
                                    "sent",      "uncertain", "delivered", "sent"};
    QList<Messages::Message> past;
    qint64 charge = 0;
    // Messages are eight hours apart: i = 0 lies 240 hours (ten days) before now and i = 29 lies 8
    // hours before.
    for (int i = 0; i < 30; ++i) {
        const Person& person = kPeople[i % std::size(kPeople)];
        Messages::Message m;
        // Turns the local number into international form: spaces removed, the leading 0 dropped
        // and +261 put in front.
        m.toPhone = QStringLiteral("+261") + QString::fromUtf8(person.phone).remove(u' ').mid(1);
        const QString firstName = QString::fromUtf8(person.name).section(u' ', 0, 0);
        m.text = sms::resolveVariables(QString::fromUtf8(kTexts[i % std::size(kTexts)]), firstName);
        m.charCount = sms::codePoints(m.text);
        m.segments = sms::segments(m.text);
        // The last few are the ones whose end is not known.
        m.status = QString::fromLatin1(i < 24 ? statuses[i % 4] : statuses[4 + i % 4]);
        if (m.status == QLatin1String("delivered"))
            m.orangeStatus = QStringLiteral("DeliveredToTerminal");
        if (m.status == QLatin1String("failed"))
            m.orangeStatus = QStringLiteral("DeliveryImpossible");
        // Every third message (i = 0, 3, 6 and so on) carries no sender name.
        m.senderName = i % 3 == 0 ? std::nullopt : approvedName;
        const QDateTime at = now.addSecs(-qint64(30 - i) * 8 * 3600);
        m.createdAt = isoUtc(at);
        m.updatedAt = isoUtc(at.addSecs(40));
        // One credit per segment: the sum is what the whole history costs.
        charge += m.segments;
        past.append(m);
    }
    // Top-up requests in every state; the approved one brings the balance to 200 once the past
    // messages are paid.
    Topups& topups = context.topups;
    const auto packs = topups.packs().offered();
    const Account account = *context.accounts.byId(accountId);
    // With no pack offered nothing is bought, and the whole sum is granted by the next call.
    const qint64 bought = packs.isEmpty() ? 0 : packs.first().credits;
    // E.g. with a 100-credit first pack and 40 segments of history, 140 are granted here and the
    // pack's 100 follow, 240 in all, leaving 200 once the 40 are paid.
    context.ledger.change(accountId, 200 + charge - bought, Ledger::Kind::topup,
                          QStringLiteral("Crédits de démonstration"));
    if (!packs.isEmpty()) {
        bool paid = false;
        unlessTaken([&] {
            const auto approvedTopup =
                topups.declare(account, packs.first().id, QStringLiteral("PP260804.1241.B82579"));
            topups.approve(approvedTopup.id, accountId);
            paid = true;
        });
        if (!paid)  // the pack's credits come without their payment
            context.ledger.change(accountId, bought, Ledger::Kind::topup,
                                  QStringLiteral("Crédits de démonstration"));
        unlessTaken([&] {
            const auto rejectedTopup =
                topups.declare(account, packs.first().id, QStringLiteral("PP260901.0932.C17734"));
            topups.reject(rejectedTopup.id, accountId, QStringLiteral("Paiement non reçu"));
        });
        unlessTaken([&] {
            topups.declare(account, packs.last().id, QStringLiteral("PP260915.1718.D40215"));
        });
    }
    context.messages.importPast(accountId, past);
    context.ledger.setExpiry(accountId, isoUtc(now.addDays(60)));
}
