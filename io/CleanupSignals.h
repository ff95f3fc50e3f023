// The signals that end a process and after which its temporary files are removed: the
// interrupt guard handles them, and a temporary file is made and handed to the guard with all of
// them held off, so that none ends the program with the file made but not yet known to it.
#pragma once

#ifndef _WIN32
#include <signal.h>

namespace vantorelle {

inline constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                                          SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

}  // namespace vantorelle
#endif
