/*
 * Checks both effects of NQ_EnvironmentSetup on the real process: SIGPIPE is ignored, as a failing
 * write shows, and the open-file soft limit is raised to the hard one.
 */
#include <nqenv/nqenv.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

TEST(NQEnvironmentSetup, AWriteToAClosedPeerFailsInsteadOfEndingTheProcess) {
    // Restores the default action first, so the test sees the setup change it.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &standard, nullptr), 0);

    NQ_EnvironmentSetup();

    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    const char byte = 'x';
    EXPECT_EQ(::write(pair[0], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(pair[0]);
}

TEST(NQEnvironmentSetup, RaisesTheOpenFileSoftLimitToTheHardLimit) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // When the hard limit allows it, the soft limit is lowered to 64 so that the raise can be
    // seen; the second call shows that repeating the setup changes nothing.
    if (files.rlim_max > 64) {
        rlimit lowered = files;
        lowered.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }

    NQ_EnvironmentSetup();
    NQ_EnvironmentSetup();

    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, files.rlim_max);
    EXPECT_EQ(after.rlim_max, files.rlim_max);
}
