#pragma once

class Router;
struct ServerContext;

// The administrators' routes over accounts: /api/admin/stats, /api/admin/users[/:id[/role|
// /credits]], /api/admin/admins.
void addAdminRoutes(Router& router, ServerContext& context);
