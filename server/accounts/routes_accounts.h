/*
 * Declares addAccountRoutes, which adds the accounts and sessions routes to a router.
 */
#pragma once

class Router;
struct ServerContext;

void addAccountRoutes(Router& router, ServerContext& context);
