#pragma once

class Router;
struct ServerContext;

// The activity charts' figures: GET /api/dashboard/daily (the caller's account) and
// GET /api/admin/stats/daily (the platform, administrators only).
void addDailyRoutes(Router& router, ServerContext& context);
