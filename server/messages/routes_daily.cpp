// Figures per day: GET /api/dashboard/daily?days=N, GET /api/admin/stats/daily?days=N
// (N from 1 to 365, 30 when absent).
#include "messages/routes_daily.h"

#include <QJsonArray>
#include <memory>

#include "accounts/account.h"
#include "core/clock.h"
#include "core/server_context.h"
#include "http/router.h"
#include "messages/daily_counters.h"

namespace {

// A missing days gives 30; the bounds 1 to DailyCounters::maxDays and the refusal text are handed
// to queryNumber.
int requestedDays(const HttpRequest& request) {
    return int(request
                   .queryNumber(QStringLiteral("days"), 1, DailyCounters::maxDays,
                                QStringLiteral("Paramètre days invalide (1 à 365)"))
                   .value_or(30));
}

// platform picks each day's platform form of JSON; the days keep their given order inside {"days":
// [...]}.
HttpResponse daysAnswer(const QList<DailyCounters::Day>& days, bool platform) {
    QJsonArray list;
    for (const DailyCounters::Day& day : days) list.append(day.toJson(platform));
    return HttpResponse::json(QJsonObject{{QStringLiteral("days"), list}});
}

}  // namespace

void addDailyRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    // One DailyCounters serves both handlers: the shared_ptr in each capture keeps it alive after
    // this function returns, while clock is held by reference and must outlive the router.
    auto daily = std::make_shared<DailyCounters>(context.db);
    Clock& clock = context.clock;

    router.add(Method::Get, QStringLiteral("/api/dashboard/daily"), Access::client,
               [daily, &clock](const HttpRequest& request, const Account& caller) {
                   const int days = requestedDays(request);
                   // Only the caller's own account, in the non-platform form.
                   return daysAnswer(daily->account(caller.id, days, clock.now()), false);
               });

    router.add(Method::Get, QStringLiteral("/api/admin/stats/daily"), Access::admin,
               [daily, &clock](const HttpRequest& request, const Account&) {
                   const int days = requestedDays(request);
                   // All accounts together, for administrators.
                   return daysAnswer(daily->platform(days, clock.now()), true);
               });
}
