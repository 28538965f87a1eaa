#pragma once
// Ending a window program from outside (a stop signal) the way a user would: by closing its
// windows, so that each one's own rules apply (a window refuses while an operation runs).

#include <functional>

// Closes the top-level windows, then calls `done`. While a window refuses, it is asked again
// every `retryMs` milliseconds, so a running operation unwinds before the program ends. Call it
// on the GUI thread.
void CloseWindowsThen(std::function<void()> done, int retryMs = 100);
