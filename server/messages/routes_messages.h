/*
 * Registers the SMS send, history, scheduled-send, campaign and dashboard routes.
 */
#pragma once

class Router;
struct ServerContext;

void addMessageRoutes(Router& router, ServerContext& context);
