// The status window's state record, owned by the UI thread.
#include "ui/status_window_state.h"

StatusWindowState statusWindowState;
