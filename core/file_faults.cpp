// The file layer's fault injection: a test seam that makes chosen calls of the file
// layer fail as a full or read-only disk would, so that every failure path of a
// writer can be driven without such a disk.
#include <initializer_list>

#include "core/files.h"
#include "core/text.h"

namespace {

struct FaultPlan {
    volatile LONG countdown = 0;   // calls of the kind until the failure; 0: no plan
    volatile LONG fired = 0;       // failures given since the plan was set
    bool sticky = false;           // every later call fails too
    DWORD error = 0;
};

FaultPlan g_plans[kFileFaultKinds];

}  // namespace

void set_file_fault(int kind, int nth, DWORD error, bool sticky) {
    if (kind < 0 || kind >= kFileFaultKinds) return;
    FaultPlan& plan = g_plans[kind];
    plan.sticky = sticky;
    plan.error = error ? error : ERROR_GEN_FAILURE;
    InterlockedExchange(&plan.fired, 0);
    InterlockedExchange(&plan.countdown, nth > 0 ? nth : 0);
}

void clear_file_faults() {
    for (int kind = 0; kind < kFileFaultKinds; ++kind) set_file_fault(kind, 0, 0, false);
}

bool set_file_faults_by_name(const wchar_t* name) {
    if (!name || !name[0]) return true;
    if (text_compare_nocase(name, L"disk-full") == 0) {
        // A full disk still creates empty files and renames, but takes no byte.
        set_file_fault(kFaultWrite, 1, ERROR_DISK_FULL, true);
        return true;
    }
    if (text_compare_nocase(name, L"read-only") == 0) {
        for (int kind : {kFaultCreate, kFaultWrite, kFaultFlush, kFaultReplace, kFaultFolder})
            set_file_fault(kind, 1, ERROR_WRITE_PROTECT, true);
        return true;
    }
    return false;
}

bool file_fault_hit(int kind) {
    if (kind < 0 || kind >= kFileFaultKinds) return false;
    FaultPlan& plan = g_plans[kind];
    if (plan.countdown <= 0) return false;
    LONG left = InterlockedDecrement(&plan.countdown);
    if (left > 0) return false;
    if (left < 0 && !plan.sticky) {
        InterlockedExchange(&plan.countdown, 0);
        return false;
    }
    // Past the failing call a sticky plan stays at its failing count.
    if (plan.sticky) InterlockedExchange(&plan.countdown, 1);
    InterlockedIncrement(&plan.fired);
    SetLastError(plan.error);
    return true;
}

int file_faults_fired(int kind) { return kind >= 0 && kind < kFileFaultKinds ? int(g_plans[kind].fired) : 0; }
