// The engine object: start, ordered shutdown, holds, status and the seams of the
// shell-notify thread. The scheduling is in index_scheduler.cpp.
#include "index/engine/index_engine.h"
