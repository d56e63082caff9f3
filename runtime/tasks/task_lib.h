// The task package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_TASKS_TASK_LIB_H
#define ZYN_RUNTIME_TASKS_TASK_LIB_H

#include <zyn/base.h>

// Installs the callback hook (MakeCallBackX), through which the packages below the scheduler
// call foreign code. Start-up does it first, before any package can call a driver.
void TaskHooksInit(Gsv* gsv);

#endif
