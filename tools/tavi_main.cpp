// SPDX-License-Identifier: MIT
// tavi: reads the catalogue from the command line, offline from a corpus
// directory or over HTTP(S) from a catalogue host. It uses nothing but the
// library's exported C interface, the same one a media player sees.
//
// This file sets the library up for a run and hands over to the command;
// tavi_args.h is the command line, tavi_commands.h the commands.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tavi.h"
#include "tavi_args.h"
#include "tavi_commands.h"
#include "tavi_corpus.h"
#include "tavi_fail.h"
#include "tavi_interrupt.h"
#include "tavi_output.h"
#include "tavi_text.h"
#include "tavi_verbose.h"

namespace tavi_cli {

namespace {

// The transport options of a --host run, through the library's own
// configurable transport, as an FFI host sets them.
int install_curl(const Options& o) {
    tavi_curl_options c{};
    c.struct_size = sizeof c;
    c.ca_file = o.cacert ? o.cacert->c_str() : nullptr;
    c.ca_dir = o.capath ? o.capath->c_str() : nullptr;
    // Like curl: the environment decides unless --proxy does ('' for none).
    if (o.proxy)
        c.proxy = o.proxy->c_str();
    else
        c.flags |= TAVI_CURL_PROXY_FROM_ENV;
    c.timeout_cap_ms = o.timeout_ms.value_or(0);
    c.connect_timeout_cap_ms = o.connect_timeout_ms.value_or(0);
    if (const int rc = tavi_use_curl_with(&c); rc != TAVI_OK) return fail(rc);
    return TAVI_OK;
}

// Over HTTP(S) with --host; else offline on the corpus directory, with
// the --fault it asks for.
int install_transport(const Options& o) {
    if (o.host) {
        tavi_set_host(o.host->c_str());
        return install_curl(o);
    }
    const std::string dir = o.corpus ? *o.corpus : default_corpus_dir();
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tavi: no corpus directory at %s (use --corpus DIR or --host URL)\n",
                     terminal_text(dir).c_str());
        return TAVI_ERR_INVALID_ARG;
    }
    if (tavi_fake_corpus(dir.c_str()) != 0) return fail(TAVI_ERR_INVALID_ARG);
    tavi_use_fake();
    if (tavi_fake_mode(o.fault.value_or(0)) != 0) return fail(TAVI_ERR_INVALID_ARG);
    return TAVI_OK;
}

// hash reads a file, not the catalogue, so it needs no transport.
int run_command(const Options& o) {
    if (o.command == "hash") return cmd_hash(o);
    if (int rc = install_transport(o); rc != TAVI_OK) return rc;
    if (o.command == "homepage") return cmd_homepage(o);
    if (o.command == "collections") return cmd_collections(o);
    if (o.command == "person") return cmd_person(o);
    return cmd_popular(o);
}

int run(const Options& o) {
    verbose_request(o);
    const int rc = run_command(o);
    verbose_outcome(o);
    return rc;
}

}  // namespace

}  // namespace tavi_cli

int main(int argc, char** argv) {
    using namespace tavi_cli;
    Options o;
    try {
        o = parse_args(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavi: %s\n%s\n", terminal_text(e.msg).c_str(), kUsage);
        return kUsageStatus;
    }
    int rc = TAVI_OK;
    if (o.help) {
        out_write(kHelp);
    } else if (o.version) {
        out_printf("tavi %s\n", tavi_version());
    } else {
        interrupt_install();
        try {
            rc = run(o);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavi: %s\n", e.what());
            rc = TAVI_ERR_OOM;
        }
        // Releases the transport too: the library owns it.
        tavi_shutdown();
        if (interrupted()) {
            std::fprintf(stderr, "tavi: cancelled\n");
            rc = kInterruptStatus;
        }
    }
    if (const int e = out_finish(); e != 0) {
        std::fprintf(stderr, "tavi: write error: %s\n", std::strerror(e));
        return kWriteErrorStatus;
    }
    return rc;
}
