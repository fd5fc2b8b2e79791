// A guard around calls into code we do not own (document filters): a fault inside it
// makes the call return false instead of ending the process.
//
// Hardware faults (access violations, illegal instructions, division by zero, stack
// overflow and the like) are taken as soon as they happen, as no sound filter relies
// on them. Exceptions the code raises itself are left to its own handlers first and
// taken only when none of them does (through the unhandled-exception filter). After a
// fault the guarded code's objects are abandoned, never used again.
#pragma once

// Runs body(context) on the calling thread; false when a fault ended it. Not nested.
bool run_guarded(void (*body)(void* context), void* context);
// The code of the last fault taken (0 when none was).
unsigned long last_guarded_fault();
