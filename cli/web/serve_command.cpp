// `tome serve`. SIGINT and SIGTERM are blocked in every thread and taken by
// one waiting thread, which stops the server; the listening thread then
// returns, the workers finish the requests in hand, and the program ends
// with exit code 0. The address and port taken are printed on standard
// output, one line, once the socket listens.
#include "cli/web/serve_command.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "cli/cli_support.h"
#include "cli/show_output.h"
#include "cli/text/text_encoding.h"
#include "cli/web/page_frame.h"
#include "cli/web/served_library.h"
#include "cli/web/web_server.h"

namespace tome::cli {

namespace {

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost" ||
           address.rfind("127.", 0) == 0;
}

}  // namespace

int RunServe(const ServeOptions& options) {
    const int port = ParseCount("--port", options.port, 0, 65535);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // A worker serves one connection at a time (and a kept-alive one until
    // it goes quiet): enough of them for a browser's few connections and a
    // load of 64, and more on a machine with many cores.
    const int threads = options.threads.empty() ? static_cast<int>(std::clamp(4 * hardware, 64u, 256u))
                                                : ParseCount("--threads", options.threads, 1, 1024);
    const viewer::Encoding encoding = viewer::EncodingOrAuto(options.encoding);
    if (!IsLoopback(options.bind))
        PrintWarning("serving on " + options.bind + ": the files are readable by anyone who can reach it");

    // Dozens of workers, each making pages of a few hundred KB and freeing
    // them: with an allocation arena per thread the freed memory of each
    // stays held (about 320 MB on 64 connections against about 130 MB
    // with a few arenas shared, at the same speed; bench/serve_bench.sh).
    mallopt(M_ARENA_MAX, 4);
    web::UsePageLocale();
    web::ServedLibrary library(options.inputs, encoding);
    for (const web::ServedFile& file : library.List()) {
        std::shared_ptr<const web::HelpSnapshot> snapshot;
        if (Status status = library.Snapshot(file, snapshot); !status.Ok())
            PrintWarning(file.path + ": " + StatusText(status));
    }

    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // SO_REUSEADDR alone: a restart binds at once past the old sockets'
    // TIME_WAIT, but a port that another server holds is refused. (The
    // library's default, SO_REUSEPORT, would let a second server share
    // the port and take half of its connections.)
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A response goes out in several writes (head, body): without this a
    // kept-alive connection waits on the client's delayed ACK each time.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(1 << 16);
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(2);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", web::PagePolicy},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"}});
    web::AddRoutes(server, library);

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(options.bind);
    } else if (!server.bind_to_port(options.bind, port)) {
        bound = -1;
    }
    if (bound < 0) {
        PrintError("cannot listen on " + options.bind + " port " + std::to_string(port) + ": " +
                   (errno != 0 ? std::strerror(errno) : "failed"));
        return ExitFault;
    }
    const bool ipv6 = options.bind.find(':') != std::string::npos;
    WriteOutput("Serving " + CountOf(library.List().size(), "file") + " on http://" +
                (ipv6 ? "[" + options.bind + "]" : options.bind) + ":" + std::to_string(bound) +
                "/ (Ctrl-C stops)\n");
    if (!FinishOutput()) return ExitFault;

    std::atomic<bool> signalled = false;
    std::atomic<bool> listening = true;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopping, &signal);
        if (!listening) return;  // woken by the end below
        signalled = true;
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    // Wakes the waiter when the server ended on its own.
    listening = false;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!listened && !signalled) PrintError("the server stopped: " + std::string(std::strerror(errno)));
    return listened || signalled ? ExitOk : ExitFault;
}

void AddServeCommand(CLI::App& app, CommandRun& chosen) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* command = app.add_subcommand("serve", "Serve help files as pages to a browser");
    command->add_option("FILE", options->inputs, "Compressed help files, or folders holding them")
        ->required();
    command
        ->add_option("--bind", options->bind, "Address to listen on (default 127.0.0.1, this machine only)")
        ->type_name("ADDR");
    command->add_option("--port", options->port, "Port to listen on (default 8080; 0: any free port)")
        ->type_name("N");
    command
        ->add_option("--threads", options->threads,
                     "Connections served at once (default: 4 per hardware thread, 64 to 256)")
        ->type_name("N");
    command
        ->add_option("--encoding", options->encoding,
                     "Encoding of the text (auto: UTF-8 when valid, else cp437)")
        ->check(CLI::IsMember(EncodingChoices));
    command->callback([options, &chosen] { chosen = [options] { return RunServe(*options); }; });
}

}  // namespace tome::cli
