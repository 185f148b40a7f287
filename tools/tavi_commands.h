// SPDX-License-Identifier: MIT
// The tool's commands, one a file (tavi_cmd_NAME.cpp). Each prints its
// answer on stdout, as a table or with --json as one JSON document, and
// returns the exit status.
#pragma once

#include "tavi_args.h"

namespace tavi_cli {

int cmd_homepage(const Options& o);
int cmd_collections(const Options& o);
int cmd_person(const Options& o);
int cmd_popular(const Options& o);
int cmd_hash(const Options& o);

}  // namespace tavi_cli
