#include "ui/status_window_state.h"

StatusWindowState statusWindowState;
