#pragma once

#include <functional>

class SessionService;
class RealtimeService;

// The hook the ApiClient runs on a 401: clears the session at once (the stored keys follow),
// closes the realtime connection and leaves a new sign-in screen as the only route. With no
// navigator attached it only does the first two. The ApiClient runs it once per session: the
// other refusals of the same expiry find the token already gone.
std::function<void()> makeSessionExpiredHook(SessionService& session, RealtimeService& realtime);
