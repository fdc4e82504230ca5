/*
 * Ignores SIGPIPE for the whole process, and raises the soft open-file limit to the hard one only
 * if getrlimit succeeds and the soft limit is lower.
 */
#include <nqenv/nqenv.h>

#include <signal.h>
#include <sys/resource.h>

void NQ_EnvironmentSetup() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}
