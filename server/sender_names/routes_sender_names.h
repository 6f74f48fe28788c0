#pragma once

class Router;
struct ServerContext;

// A client's own sender names.
void addSenderNameRoutes(Router& router, ServerContext& context);
// The administrators' moderation of every client's names.
void addSenderModerationRoutes(Router& router, ServerContext& context);
