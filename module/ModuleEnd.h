// The two ways in which the module ends. For the entry point, which cannot include the providers' headers beside
// Windows' own.
#pragma once

// The process is exiting, and the caller is its last thread.
void EndWithProcess();

// The module is being unloaded while the process goes on, which happens only when it could not pin itself.
void EndByUnload();
