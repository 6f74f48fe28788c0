/*
 * Declares the function that adds the predefined-message routes to a router.
 */
#pragma once

class Router;
struct ServerContext;

void addPredefinedMessageRoutes(Router& router, ServerContext& context);
