// The one way a module tells the status window that a value it shows has changed. The owner of
// the value (the worker's display texts, the service's state and counts) publishes the value,
// then calls NotifyStatusChanged; the program connects the channel to a post of its window
// message, tests to a counter. While nothing is connected a notice does nothing.
#pragma once

// Called on the notifying thread; must be cheap and must not block (a PostMessage, a counter).
using StatusListener = void (*)();

// Connects `listener` (null disconnects). Safe to call while other threads notify.
void ConnectStatusListener(StatusListener listener);

// Hands the notice to the connected listener, if any. Any thread.
void NotifyStatusChanged();
