#pragma once

class Router;
struct ServerContext;

// GET /api/health, GET /api/downloads, GET /download/<file>.
void addDownloadRoutes(Router& router, ServerContext& context);
