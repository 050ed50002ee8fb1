#pragma once

#include <string>

#include "common/failure.hpp"
#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

// Keeps other runs off one output, seen through any view of its directory:
// flock is local to one mount, so two FUSE mounts of one folder, a mount and
// the folder beneath it, or two spellings of a name on a case-blind file
// system would each grant it. The exclusion is an entry in the output's
// directory instead, ".NAME.vlk-lock" (".vlk-HASH.lock" where that name would
// be too long), made with an exclusive create: the file system beneath every
// view decides which run made it first. Built from the name as given, it is
// one entry wherever the file system takes two spellings of the name as one.
//
// The entry is private (0600), never followed if it is a link, and holds the
// run's process id with this boot's identity, its pid namespace and its
// host. One whose process is gone on this machine and boot, or whose host
// booted since, is stale; one from another machine (or namespace) is stale
// once unchanged for an hour; one that says nothing yet (its run killed
// between making and writing it) once unchanged for two seconds. A stale
// entry is taken over under a second entry of the same kind, ".NAME.vlk-take":
// the one run that holds it removes the stale entry only if it is still the
// very one it judged, so that two runs that both find it stale never both
// take it. A run that finds the exclusion held by a live run ends with
// "Permission denied", as a lock held elsewhere does.
class Exclusion {
 public:
  Exclusion() = default;
  Exclusion(const Exclusion&) = delete;
  Exclusion& operator=(const Exclusion&) = delete;
  // Removes the entry, if it is still this run's.
  ~Exclusion();

  // Takes the exclusion for the output called name in directory. A directory
  // where this user may make no entry needs none: nothing can replace the
  // output there, and the run fails where it makes its new file.
  Failure take(int directory, const std::string& name);
  // "Permission denied" unless the entry taken is still this run's; once
  // confirmed so, just before the output is replaced, it is removed without
  // another look.
  Failure check_held();

 private:
  int directory_ = -1;
  std::string name_;  // empty while none is held
  Descriptor entry_;
  bool confirmed_ = false;
};

}  // namespace vorlenka::platform
