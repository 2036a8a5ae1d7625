// msp-sim: plays the host for one plug-in module. Parses the subcommand and dispatches.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "host/driver/commands.h"
#include "host/driver/escaped_text.h"
#include "host/driver/host_block.h"
#include "host/driver/plain_text.h"

namespace {

// Standard streams the caller closed get stand-ins, so that no file this process opens takes
// their numbers and with them what is written to the stream. Standard input and error hold
// /dev/null. Standard output holds the read end of a pipe whose write end is closed, which takes
// no write: what a command prints there fails it, as on the closed stream. The streams are
// noted as closed, and a run refuses an --out path that names one of them.
void occupy_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        msp::note_closed_standard_stream(fd);
        // open() and pipe() return the lowest free numbers, the first of which is fd.
        if (fd == STDOUT_FILENO) {
            int ends[2];
            if (::pipe(ends) != 0) continue;
            ::close(ends[1]);
            if (ends[0] != fd) ::close(ends[0]);
            continue;
        }
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace

int main(int argc, char** argv) {
    occupy_closed_standard_streams();
    auto usage = [](std::ostream& out) {
        out << "usage: msp-sim <command> [arguments]\n";
        for (const auto& c : msp::commands()) out << "  " << c.usage << "\n";
    };
    if (argc < 2) {
        usage(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    // What a command printed must have reached its reader: a full disk or a closed pipe is a
    // failure, said as such, not a success with nothing written.
    auto printed = [] {
        std::string why;
        if (msp::standard_output_written(&why)) return 0;
        std::cerr << "msp-sim: writing standard output failed"
                  << (why.empty() ? std::string() : ": " + why) << "\n";
        return 1;
    };
    // Asked for, the usage is the answer: on standard output, and a success.
    if (name == "help" || msp::asks_for_help(name)) {
        usage(std::cout);
        return printed();
    }
    for (const auto& c : msp::commands()) {
        if (c.name != name) continue;
        try {
            const int rc = c.fn(argc - 2, argv + 2);
            // A failed command has said why already.
            return rc != 0 ? rc : printed();
        } catch (const msp::host::HostError& e) {
            std::cerr << "msp-sim: the module raised a host error: "
                      << msp::plain_text(msp::host_error_message(e)) << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cerr << "msp-sim: " << msp::plain_text(e.what()) << "\n";
            return 1;
        }
    }
    std::cerr << "msp-sim: unknown command " << msp::quote_name(name) << "\n";
    usage(std::cerr);
    return 2;
}
