// ReplacingFile: a file written whole or not at all, or, where the path
// names a device or a FIFO, written straight into it.
//
// Its bytes go to a temporary file in the target's folder; only once every
// byte is written, flushed to the disk and the file closed without an error
// is it renamed over the target. Until then an older file under the
// target's name stays as it was, and any failure, or an object dropped
// before commit(), removes the temporary file. A full disk may only show
// when the data reaches it, which is why commit() flushes before it renames.
//
// The target is the file the path names after following symbolic links: a
// link keeps being a link, and the file it leads to is the one replaced,
// with the temporary file made in that file's folder so that the rename
// stays within one file system. A link that leads to no file is refused
// rather than followed into creating one, and so is a folder.
//
// A target that is there and is not a regular file or a folder (a
// character or block device, a FIFO) is not replaced: renaming a file over
// /dev/null, or over a FIFO a reader waits on, would destroy it. Its bytes
// are written straight into it, as a shell's redirection writes them: it
// is opened for writing (neither created nor truncated, and never made the
// process's controlling terminal), with no temporary file, no rename and
// no mode given, and commit() flushes what can be flushed and closes it.
// Whole or not at all cannot hold there: a failure part of the way leaves
// what was written with the device or the reader. Opening a FIFO waits
// until it has a reader. The links are followed by the system here, so
// that /dev/stdout and /dev/fd/N reach a pipe, which has no name of its
// own. A socket cannot be opened and is refused.
//
// The temporary file has no name while it is written, where the file
// system can make one so (O_TMPFILE, with /proc to link it by): nothing
// shows in the folder, and a writer killed part of the way leaves nothing
// behind. commit() gives it a name beside the target, once its bytes are
// flushed, and renames that name over the target. Elsewhere, and when
// named_temporaries(true) asks for it, the temporary file is created under
// a name from the start. Either name is ".targa-write-R.tmp", R sixteen
// hexadecimal digits from the system's random source, so that no other
// process can foresee it and its length does not depend on the target's
// name; it is made exclusively (O_EXCL, or a link that fails where a name
// is taken), so a file or link already under it is never opened, written
// or renamed, and another R is drawn. A writer killed while its file has a
// name leaves it behind; the pattern ".targa-write-*.tmp" finds such
// leftovers.
//
// A file that is replaced keeps its permission bits (not set-user-ID,
// set-group-ID or sticky); the temporary file is private to its owner
// (0600) until commit() gives it them. A new file gets 0666 less the umask,
// as a plain open gives. The owner is whoever writes, and a file with other
// hard links is replaced under this name only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace targa::detail {

class ReplacingFile {
 public:
  // The name of a temporary file begins and ends with these.
  static constexpr const char* temporary_prefix = ".targa-write-";
  static constexpr const char* temporary_suffix = ".tmp";

  // Follows links at `path` and makes the temporary file beside the file
  // they lead to, or opens a device or FIFO there for writing; created()
  // says whether it could, failure() why not.
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Whether `path` can be written as the constructor would write it, from
  // what the path, its links and its folder are, before anything is made
  // or opened: a link to a missing file, a folder, a socket, and a target
  // whose folder is missing or cannot be written are refused, `failure` and
  // `error_number` then saying why in the constructor's words. A device or
  // FIFO passes without being opened.
  static bool check(const std::string& path, std::string& failure, int& error_number);

  // Makes every temporary file from now on a named one from the start, as
  // on a file system without O_TMPFILE (true), or unnamed where it can be
  // (false, the default). For tests of the named path.
  static void named_temporaries(bool named);

  bool created() const { return created_; }

  // The file commit() replaces: `path`, or where its symbolic links lead;
  // `path` itself for a device or FIFO written in place.
  const std::string& target() const { return target_; }
  // The temporary file's path while it has a name: from the start where it
  // was created under one, from commit() on where it was not; empty while
  // it has none, after commit() or a failure, and for a target written in
  // place.
  const std::string& temporary_path() const { return temporary_; }
  // Whether the temporary file is being written without a name.
  bool unnamed() const { return unnamed_; }
  // The descriptor being written, or -1.
  int descriptor() const { return fd_; }

  // Writes all of `size` bytes, going on after a partial write or a signal.
  bool write(const std::uint8_t* bytes, std::size_t size);

  // Gives the file its mode, flushes, names, closes and renames it into
  // place; a target written in place is flushed as far as it can be and
  // closed.
  bool commit();

  // Drops the temporary file, as after a failure; `error_number` says why.
  void abandon(const char* step, int error_number);

  // After a failure: a sentence naming the step and the system's reason,
  // and that reason's errno.
  const std::string& failure() const { return failure_; }
  int error_number() const { return error_number_; }

 private:
  enum class InPlace { no, opened, refused };
  struct CheckOnly {};
  ReplacingFile(std::string path, CheckOnly);
  InPlace open_in_place(bool open);
  bool find_target();
  bool check_folder();
  bool open_unnamed(const std::string& folder, mode_t mode);
  bool open_named(const std::string& folder, mode_t mode);
  bool link_unnamed();
  bool refuse(int error_number, std::string sentence);
  bool fail(const char* step, int error_number);
  void remove_temporary();

  std::string path_;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
  bool unnamed_ = false;    // an O_TMPFILE file, given a name only by commit()
  bool in_place_ = false;   // a device or FIFO written straight into
  mode_t kind_ = 0;         // its file type bits (S_IFCHR, S_IFBLK, S_IFIFO)
  bool keep_mode_ = false;  // the target exists and its mode goes to the new file
  mode_t mode_ = 0;
  std::string failure_;
  int error_number_ = 0;
};

}  // namespace targa::detail
