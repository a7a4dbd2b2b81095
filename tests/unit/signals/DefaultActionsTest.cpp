// The x86 kernel's default actions as the translator takes them for a subject that leaves a
// signal at SIG_DFL or SIG_IGN; each ending runs in a forked child.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "platform/HostSignals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

siginfo_t hostSignal(int signo)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = signo;
    info.si_code = SI_USER;
    return info;
}

void setCoreLimit(rlim_t bytes)
{
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_CORE, &limit);
}

struct AnswerCase {
    const char* what;
    int signo;
    HandleResponse answer;
};

TEST(DefaultActions, SignalsX86IgnoresChangeNothingAndFaultsGoToTheirChains)
{
    const AnswerCase cases[] = {
        {"SIGWINCH", SIGWINCH, HANDLE_RESTART},
        {"SIGURG", SIGURG, HANDLE_RESTART},
        {"SIGCHLD", SIGCHLD, HANDLE_RESTART},
        {"SIGCONT", SIGCONT, HANDLE_RESTART},
        {"SIGSEGV", SIGSEGV, HANDLE_PASS_ON},
        {"SIGBUS", SIGBUS, HANDLE_PASS_ON},
        // An x86 trap number in the top byte does not change the signal.
        {"SIGSEGV of a #GP", (13 << 24) | SIGSEGV, HANDLE_PASS_ON},
    };
    ExceptionState context;
    memset(&context, 0, sizeof context);
    for (const AnswerCase& c : cases) {
        siginfo_t info = hostSignal(c.signo);
        // SIGSEGV and SIGBUS with a host context are host faults.
        const int plain = c.signo & 0xffffff;
        if (plain == SIGSEGV || plain == SIGBUS)
            info.si_code = SEGV_MAPERR;
        EXPECT_EQ(Fuse::sigHandlerDFL(&info, &context, nullptr), c.answer) << c.what;
    }
    // The translator's own interrupt is never the subject's end.
    siginfo_t prod;
    HostSignals::makeInterruptProd(&prod);
    EXPECT_EQ(Fuse::sigHandlerDFL(&prod, &context, nullptr), HANDLE_RESTART);
}

// One sent by kill is no fault of the translator's, though it comes with a host context: its
// default action ends the process by that signal.
TEST(DefaultActionsDeathTest, ASentSigsegvEndsTheProcessByItsDefaultAction)
{
    setCoreLimit(0);
    for (int signo : {SIGSEGV, SIGBUS}) {
        EXPECT_EXIT(
            {
                ExceptionState context;
                memset(&context, 0, sizeof context);
                siginfo_t info = hostSignal(signo);
                Fuse::sigHandlerDFL(&info, &context, nullptr);
                _exit(0);
            },
            ::testing::KilledBySignal(signo), "")
            << signo;
    }
}

TEST(DefaultActions, AnIgnoredSigchldReapsTheChild)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(7);
    // Wait for the zombie without reaping it.
    siginfo_t ended;
    ASSERT_EQ(waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT), 0);
    siginfo_t info = hostSignal(SIGCHLD);
    info.si_pid = child;
    EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, nullptr), HANDLE_RESTART);
    errno = 0;
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(DefaultActions, AnIgnoredSignalOfNoChildIsJustTaken)
{
    siginfo_t info = hostSignal(SIGCHLD);
    info.si_pid = 0x7ffffff0; // no child of this process
    EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, nullptr), HANDLE_RESTART);
    info = hostSignal(SIGUSR1);
    EXPECT_EQ(Fuse::sigHandlerIGN(&info, nullptr, nullptr), HANDLE_RESTART);
}

struct EndingCase {
    const char* what;
    int signo;
};

TEST(DefaultActionsDeathTest, TerminatingAndCoreSignalsEndTheProcessByTheSameSignal)
{
    const EndingCase cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGUSR1", SIGUSR1},
        {"SIGABRT", SIGABRT}, {"SIGQUIT", SIGQUIT}, {"SIGFPE of a divide", (0 << 24) | SIGFPE},
        // Raised for the subject without a host context: the subject's own fault.
        {"SIGSEGV of a #GP", (13 << 24) | SIGSEGV},
        // Real-time signals end an x86 process too.
        {"a real-time signal", 40},
    };
    for (const EndingCase& c : cases) {
        const int signo = c.signo & 0xFFFFFF;
        EXPECT_EXIT(
            {
                setCoreLimit(0);
                siginfo_t info = hostSignal(c.signo);
                Fuse::sigHandlerDFL(&info, nullptr, nullptr);
                // The raised signal is taken once the handler's mask is gone; here at once.
                _exit(0);
            },
            ::testing::KilledBySignal(signo), "")
            << c.what;
    }
}

// qemu keeps signal 64 for itself and refuses to send it: the subject still ends there, and
// never runs on past the signal.
TEST(DefaultActionsDeathTest, TheHighestSignalEndsTheProcessWhereTheHostKeepsIt)
{
    EXPECT_EXIT(
        {
            siginfo_t info = hostSignal(64);
            Fuse::sigHandlerDFL(&info, nullptr, nullptr);
            _exit(0);
        },
        [](int status) {
            return WIFSIGNALED(status) && (WTERMSIG(status) == 64 || WTERMSIG(status) == SIGKILL);
        },
        "");
}

// The same number sent to the subject (sigqueue, a descriptor's F_SETSIG notice) is a real-time
// signal like any other: left at its default, it ends the process, as on x86.
TEST(DefaultActionsDeathTest, TheInterruptSignalsNumberSentToTheSubjectEndsIt)
{
    EXPECT_EXIT(
        {
            siginfo_t info = hostSignal(INTERP_ONLY_SIGNAL);
            info.si_code = SI_QUEUE;
            Fuse::sigHandlerDFL(&info, nullptr, nullptr);
            _exit(0);
        },
        [](int status) { return WIFSIGNALED(status); }, "");
}

TEST(DefaultActionsDeathTest, AStopSignalIsAnError)
{
    EXPECT_EXIT(
        {
            siginfo_t info = hostSignal(SIGTSTP);
            Fuse::sigHandlerDFL(&info, nullptr, nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "Fuse::sigHandlerDFL.*: Error: unexpected stop signal");
}

} // namespace
