/* SPDX-License-Identifier: MIT */
/* A library that only says its version (TAVI_STUB_VERSION), to see the
 * package refuse what is too old or not whole. */
const char* tavi_version(void);
const char* tavi_version(void) { return TAVI_STUB_VERSION; }
