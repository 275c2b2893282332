#pragma once

// SIGTERM and SIGINT end the program the way closing its window does: every event loop returns
// (an open message box too), so the window is destroyed and the print lock and the program
// folder are given up at once. Installs the handlers once, on the user-interface thread.
void QuitOnStopSignals();
