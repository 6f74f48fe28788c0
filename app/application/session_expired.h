#pragma once

#include <functional>

class SessionService;
class RealtimeService;

// The hook the ApiClient runs on a 401: clears the session at once (the stored keys follow),
// closes the realtime connection and leaves a new sign-in screen as the only route. With no
// navigator attached it only does the first two. It may run several times in a row.
std::function<void()> makeSessionExpiredHook(SessionService& session, RealtimeService& realtime);
