#pragma once

class Router;
struct ServerContext;

void addSenderNameRoutes(Router& router, ServerContext& context);
