#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.hpp"
#include "cli/tape_description.hpp"
#include "common/failure.hpp"
#include "console/console.hpp"
#include "files/measured_file.hpp"
#include "files/tape_image_writer.hpp"
#include "platform/file_system.hpp"
#include "tape/tape_items.hpp"

namespace vorlenka {

// A description's text as read once, at the start of the run, or the
// failure that reading it met, which the run reports in its turn.
struct DescriptionSource {
  std::string typed_name;
  std::string text;
  Stop read;
};

DescriptionSource read_description_source(platform::FileSystem& files, std::string_view typed_name);

// The files a description names, as typed names that the file services
// take: each relative to the description's own folder.
std::vector<std::string> described_file_names(const DescriptionSource& source);

// One line of the description with what the run found for it.
struct DescribedItem {
  DescribedLine line;
  std::string typed_file;  // the line's file, reached from the run's folder
  MeasuredFile file;       // open and measured
  TapeName name{""};
  bool name_cut = false;  // a name given on the line, cut to the tape's length
};

// A description checked whole, with every file it names open and measured.
struct DescribedTape {
  std::deque<DescribedItem> items;  // in tape order; a deque keeps them in place
  std::optional<DescribedLine> loader;
  TapeName loader_name{""};
  TapeBytes loader_bytes;
};

// Reads and checks the description: every problem is reported, as
// <description as typed>:<line>: <what is wrong>, and ends the run before
// anything is written. Warns of names cut to the tape's length.
Stop check_description(const RunSettings& settings, const DescriptionSource& source,
                       Console& console, platform::FileSystem& files, DescribedTape& tape);

// The verbose summary of a description's run: the files, then each item.
void write_description_summary(Console& console, const RunSettings& settings,
                               const DescriptionSource& source, const DescribedTape& tape);

// The new tape's pieces: the prepend file, the loader, then the items in order.
TapeJob described_job(const RunSettings& settings, DescribedTape& tape);

}  // namespace vorlenka
