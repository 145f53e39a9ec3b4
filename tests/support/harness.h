// What the fuzz harnesses share: a silent message handler, starting the
// library once, and the private directory tree a harness works in.
#ifndef QUELL_TEST_SUPPORT_HARNESS_H
#define QUELL_TEST_SUPPORT_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// The harnesses make and clear their files with these.
#include "support/files.h"

namespace testutil {

// A message handler that drops every message.
void quiet(void *, const char *, int);

// Sets the silent handler and starts the library on the first call only;
// aborts when the library does not start.
void startQuietlyOnce();

// A fresh directory "/tmp/<prefix>XXXXXX" with the given
// subdirectories; scratch files go to its "scratch" subdirectory when it
// has one (TMP is set to it).
std::string makeWorkTree(const std::string &prefix, std::initializer_list<const char *> subdirs = {});

// Writes one fuzz input as the whole file; aborts when it cannot.
void writeBytes(const std::string &path, const uint8_t *data, std::size_t size);

// Takes the first byte of a fuzz input as the harness's options and leaves
// the rest in `data` and `size`; false for an empty input.
bool takeOptionsByte(const uint8_t *&data, std::size_t &size, uint8_t &options);

} // namespace testutil

#endif
