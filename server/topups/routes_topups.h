/*
 * Declares the function that registers the top-up HTTP routes.
 */
#pragma once

class Router;
struct ServerContext;

void addTopupRoutes(Router& router, ServerContext& context);
