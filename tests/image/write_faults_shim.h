// What the write-faults shim (write_faults_shim.cpp), preloaded into a test,
// offers it. The test finds these with dlsym(RTLD_DEFAULT, name), so that
// it can tell whether the shim is there at all.
//
// The shim watches the files created or opened under a folder the test
// names (a FIFO there among them), and only those: every other file, the
// test's output among them, is left to the C library as it is. What it
// does to the watched files is chosen by the environment variable
// TARGA_WRITE_FAULT:
//   record        nothing but record what is done to them
//   fsync_eio     fsync() and fdatasync() fail with EIO
//   short_writes  write() writes 1 to 5 bytes a call, and every fourth call
//                 is interrupted (EINTR) before it writes anything
//   zero_writes   write() writes nothing and returns 0, as no file of the
//                 system's should, and a writer that took it for progress
//                 would call it for ever
//   close_eio     close() closes the file and fails with EIO, as on a
//                 network file system whose server refuses the data late
//   rename_eio    rename() fails with EIO and renames nothing
#pragma once

#include <cstddef>

extern "C" {

struct TargaWriteFaultCounts {
  unsigned long write_calls;    // write() calls on watched files
  unsigned long short_writes;   // of those, ones that wrote less than asked (none at all among them)
  unsigned long interruptions;  // of those, ones failed with EINTR
  unsigned long flushes;        // fsync() and fdatasync() calls on watched files
};

// TARGA_WRITE_FAULT's value, "record" when it is not set.
using TargaWriteFaultsMode = const char* (*)();
// Watches files created from now on whose path begins with `prefix`, and
// clears the log and the counts.
using TargaWriteFaultsWatch = void (*)(const char* prefix);
// The log so far, a line per call on a watched file: "create PATH" (an
// open with O_CREAT), "unnamed FOLDER" (an open with O_TMPFILE), "open
// PATH" (one without either), "write PATH" (once for a run of writes),
// "fsync PATH", "fdatasync PATH", "close PATH", with the PATH or FOLDER the
// file was opened by; "link FROM TO" when TO is watched, and "rename FROM
// TO" when either path is. A call
// that failed ends in " failed". The text is the shim's, valid until the
// next call into it.
using TargaWriteFaultsLog = const char* (*)();
using TargaWriteFaultsCounts = TargaWriteFaultCounts (*)();

}  // extern "C"

#define TARGA_WRITE_FAULTS_MODE "targa_write_faults_mode"
#define TARGA_WRITE_FAULTS_WATCH "targa_write_faults_watch"
#define TARGA_WRITE_FAULTS_LOG "targa_write_faults_log"
#define TARGA_WRITE_FAULTS_COUNTS "targa_write_faults_counts"
