// The one place a thread of the library or the tool is started: with every
// signal blocked, the starting thread's mask restored after.
#include <pthread.h>
#include <signal.h>

#include <tome/thread_pool.h>

namespace tome {

std::thread StartThreadWithoutSignals(std::function<void()> body) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    struct RestoreMask {
        const sigset_t& mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    return std::thread(std::move(body));
}

}  // namespace tome
