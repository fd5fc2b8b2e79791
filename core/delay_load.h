// System DLLs that a program loads at the first call of one of their functions (see
// cmake/DelayLoad.cmake) can be missing, or lack a function, on a given Windows. The
// loader's helper then raises an exception that nothing in these programs catches;
// with the report installed the program says which library and function it wanted
// and ends with exit code 2 instead.
#pragma once

// Installs the report; called first thing by each program's entry point.
void install_delay_load_report();
