// The answer to the session's question whether it may end: passed at once
// for a log-off or when neither the connection manager nor the proxy server
// runs; otherwise a worker asks the engine and the user, and the query
// waits for that worker's answer for at most 20 seconds. A worker whose
// query no longer waits acts on its own: Yes ends the session itself.
#pragma once
#include "platform/base/types.h"
#include "platform/sync/sync.h"

namespace shutdownwarning {

// The answer event the workers signal; null when it could not be made (each
// query that needs a question is then refused at once).
void UseAnswerEvent(qk::sync::Event* event);

// WM_QUERYENDSESSION: 1 lets the session end, 0 refuses.
qk::DWORD AnswerQueryEndSession(qk::DWORD exitKind);

}  // namespace shutdownwarning
