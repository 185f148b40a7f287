// tavi: reads the catalogue from the command line, offline from a corpus
// directory or over HTTP(S) from a catalogue host. It uses nothing but the
// library's exported C interface, the same one a media player sees.
//
// This file sets the library up for a run and hands over to the command;
// tavi_args.h is the command line, tavi_commands.h the commands.
#include "tavi.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>

#include "tavi_args.h"
#include "tavi_commands.h"
#include "tavi_corpus.h"
#include "tavi_fail.h"

namespace tavi_cli {

namespace {

// Over HTTP(S) with --host; else offline on the corpus directory, with
// the --fault it asks for.
int install_transport(const Options& o) {
    if (o.host) {
        tavi_set_host(o.host->c_str());
        if (tavi_use_curl() != 0) return fail(TAVI_ERR_NO_IO);
        return TAVI_OK;
    }
    const std::string dir = o.corpus ? *o.corpus : default_corpus_dir();
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tavi: no corpus directory at %s (use --corpus DIR or --host URL)\n",
                     dir.c_str());
        return TAVI_ERR_INVALID_ARG;
    }
    if (tavi_fake_corpus(dir.c_str()) != 0) return fail(TAVI_ERR_INVALID_ARG);
    tavi_use_fake();
    if (tavi_fake_mode(o.fault.value_or(0)) != 0) return fail(TAVI_ERR_INVALID_ARG);
    return TAVI_OK;
}

// hash reads a file, not the catalogue, so it needs no transport.
int run(const Options& o) {
    if (o.command == "hash") return cmd_hash(o);
    if (int rc = install_transport(o); rc != TAVI_OK) return rc;
    if (o.command == "homepage") return cmd_homepage(o);
    if (o.command == "collections") return cmd_collections(o);
    if (o.command == "person") return cmd_person(o);
    return cmd_popular(o);
}

}  // namespace

}  // namespace tavi_cli

int main(int argc, char** argv) {
    using namespace tavi_cli;
    Options o;
    try {
        o = parse_args(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavi: %s\n%s\n", e.msg.c_str(), kUsage);
        return kUsageStatus;
    }
    if (o.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("tavi %s\n", tavi_version());
        return 0;
    }
    int rc;
    try {
        rc = run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavi: %s\n", e.what());
        rc = TAVI_ERR_OOM;
    }
    tavi_shutdown();
    return rc;
}
