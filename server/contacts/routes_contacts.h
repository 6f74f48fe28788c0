/*
 * Declares registration of the address book's HTTP routes.
 */
#pragma once

class Router;
struct ServerContext;

void addContactRoutes(Router& router, ServerContext& context);
