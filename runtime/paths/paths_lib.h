// The paths package's interface to the rest of the library (not exported): its start and end,
// the session's file-creation mask, removing a file by name, the installation directory, and the
// character stepping of names.
#ifndef ZYN_RUNTIME_PATHS_PATHS_LIB_H
#define ZYN_RUNTIME_PATHS_PATHS_LIB_H

#include <zyn/base.h>

// Makes the package state and its heap "IO" (file-name objects) once and installs the
// export_name hook; later calls return 0 at once. 0 or -2.
int PathsPkgInit(Gsv* gsv);
// Destroys the heap (with every file-name object) and the state.
int PathsPkgTerm(Gsv* gsv);

// The session's file-creation mask (word 2 of the running task's environment), or -1 when the
// session has no task environment yet.
int PathsCreationMask(Gsv* gsv);

// Removes the file name (internal form) after asking the yield callback: 0; a missing file 0
// (report_missing 0) or IO_E_MISSING; any other failure IO_E_DELETE; -2 when asked to stop.
// The file layer's IO_delete and the container layer's delete both come here.
int PathsRemove(Gsv* gsv, const char* name, int report_missing);

// The platform form of name into out (IO_NAME_SIZE bytes); false (errno ENAMETOOLONG) when it
// cannot be made: a name too long is refused, never cut.
bool PathsPlatform(Gsv* gsv, const char* name, char* out);

// Keeps a session-heap copy of the installation directory (null forgets it); 0 or -2.
int PathsSetInstallDir(Gsv* gsv, const char* directory);

// The byte length of the character at p in the session's current character set (0 at the end
// of the text). Every scan of a name goes through it, so that a trailing byte of a multi-byte
// character is never taken for a separator or a dot. Without a character set of the session's
// locale the text is single-byte.
inline int IoCharLen(Gsv*, const char* p) {
  return *p != '\0' ? 1 : 0;
}

#endif
