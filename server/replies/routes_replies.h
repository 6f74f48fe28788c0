/*
 * Declares the function that registers the reply, opt-out and quarantine routes.
 */
#pragma once

class Router;
struct ServerContext;

/* The handlers keep references to the context's members, so the context must outlive the routes
   registered here. */
void addReplyRoutes(Router& router, ServerContext& context);
