/*
 * Turns a tape description, a text file with a line for each item, into the job that writes the
 * tape. The description is read into a DescriptionSource, whose failure is kept until
 * check_description raises it. check_description then opens each item's file, checks it, works out
 * the loader and the names, and gathers the problems of all lines before it ends the run. The
 * DescribedTape it fills is what write_description_summary and described_job work from, so they
 * must come after a check that succeeded.
 */
#include "cli/described_tape.hpp"

#include <algorithm>
#include <utility>

#include "cli/run_text.hpp"
#include "console/messages.hpp"
#include "conversions/text_conversions.hpp"
#include "files/file_names.hpp"
#include "files/tape_image_check.hpp"
#include "tape/basic_loader.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

using Problems = std::vector<DescriptionProblem>;

// The 128K's paging code and BANKM, just below the system variables.
constexpr std::int64_t paging_area_start = 23296;
constexpr std::string_view separators = "/\\";

std::string number_text(std::int64_t number) {
  return format_number(number);
}

// The file must not be empty, since front() is taken. A drive letter is enough to count as
// absolute, even without a separator after it, as in C:a.bin.
bool is_absolute(std::string_view file) {
  const bool drive = file.size() >= 2 && file[1] == ':' &&
                     ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'));
  return drive || separators.find(file.front()) != std::string_view::npos;
}

// The file as the run reaches it: relative to the description's own folder.
std::string reached_from_run(std::string_view description, std::string_view file) {
  if (is_absolute(file)) {
    return std::string(file);
  }
  // The folder keeps its last separator, so the parts join as they are: games/demo.txt and a.bin
  // give games/a.bin. A description without a separator has no folder, and the file's name stays
  // unchanged.
  const std::size_t folder_end = description.find_last_of(separators);
  const std::string_view folder = folder_end == std::string_view::npos
                                      ? std::string_view()
                                      : description.substr(0, folder_end + 1);
  return std::string(folder) + std::string(file);
}

// The name an item gets when its line gives none: the file's base name
// without its last extension.
std::string base_name(std::string_view file) {
  const std::size_t folder_end = file.find_last_of(separators);
  file.remove_prefix(folder_end == std::string_view::npos ? 0 : folder_end + 1);
  // A dot at the front starts the name and not an extension: art/pic.v2.scr gives pic.v2, while
  // .hidden stays whole.
  const std::size_t dot = file.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
}

bool has_file(LineKind kind) {
  return kind != LineKind::loader;
}

// Opens the item's file; what keeps it from being read, if anything.
std::optional<std::string> open_item(platform::FileSystem& files, DescribedItem& item) {
  const std::string file = quoted_word(item.line.file);
  LocatedFile located;
  // The tests run from the general to the particular, so a missing file or a folder gets its own
  // message and not that of a failed open. An empty result means success.
  if (const Stop stop = locate_file(files, item.typed_file, located)) {
    return file + ": " + std::string(failure_text(stop.failure()));
  }
  if (!located.facts.exists) {
    return file + " does not exist";
  }
  if (!located.facts.regular) {
    return file + " is not a regular file";
  }
  // Opening comes last and fills item.file, whose length the checks, the summary and the messages
  // use from here on.
  if (const Stop stop = MeasuredFile::open(files, item.typed_file, item.file)) {
    return file + " cannot be read: " + std::string(failure_text(stop.failure()));
  }
  return std::nullopt;
}

std::optional<std::string> cannot_read(const DescribedItem& item, const Stop& stop) {
  return quoted_word(item.line.file) +
         " cannot be read: " + std::string(failure_text(stop.failure()));
}

// Whether the item's bytes can go on the tape as its line says.
std::optional<std::string> length_problem(DescribedItem& item) {
  const std::int64_t length = item.file.length();
  const std::string file = quoted_word(item.line.file);
  switch (item.line.kind) {
    case LineKind::screen:
      if (length != screen_length) {
        return file + " holds " + number_text(length) + " bytes, and a screen is 6912";
      }
      break;
    case LineKind::code:
    case LineKind::bank:
      // The address counts as well as the length: 10 bytes at 65526 end at 65535 and fit, one more
      // would not.
      if (!fits_in_memory(item.line.address, length)) {
        return file + " (" + number_text(length) + " bytes at " + number_text(item.line.address) +
               ") would end above 65535";
      }
      break;
    case LineKind::block:
      if (!fits_in_block(length)) {
        return file + " (" + number_text(length) + " bytes) is too long for a tape block";
      }
      break;
    case LineKind::tape: {
      bool tape = false;
      // Two different answers: a Stop means that the file could not be read, while tape left false
      // means that it was read but is not made of whole blocks.
      if (const Stop stop = check_tape_image(item.file, tape)) {
        return cannot_read(item, stop);
      }
      if (!tape) {
        return file + " is not a tape image: its blocks' length words do not end at its end";
      }
      break;
    }
    case LineKind::loader:
      break;
  }
  return std::nullopt;
}

// Reports at most one problem for an item, the first one found. Each test waits for those before
// it, so the length is judged only once the file is open. An item with a problem still stays in
// the tape, and the later memory checks see it too.
void check_file(const RunSettings& settings, platform::FileSystem& files, DescribedItem& item,
                Problems& problems) {
  std::optional<std::string> problem = open_item(files, item);
  // Names are compared by the file they reach, because the run reads this item while it writes the
  // output.
  if (!problem && names_same_file(files, item.typed_file, settings.output.typed)) {
    problem = quoted_word(item.line.file) + " is the output file";
  }
  if (!problem) {
    problem = length_problem(item);
  }
  if (problem) {
    add_problem(problems, {item.line.number, std::move(*problem)});
  }
}

// An item's bytes in the memory of a 128K, whose banks 5 and 2 are the
// memory at 16384 and 32768, and bank 0 that at 49152.
struct Span {
  std::int64_t start;
  // One past the last byte, so an empty item has end equal to start.
  std::int64_t end;
};

Span memory_span(const DescribedItem& item) {
  const std::int64_t length = item.file.length();
  if (item.line.kind != LineKind::bank) {
    return {item.line.address, item.line.address + length};
  }
  constexpr std::int64_t bank_size = 0x4000;
  // The remaining banks are not in the memory seen at the start, so each gets a stretch of its own
  // beyond memory_end: bank 1 starts 16384 past it, bank 3 49152 past it. Items in different banks
  // of this sort then stay apart, while two in the same bank share a start and overlap unless one
  // is empty.
  const std::int64_t start = item.line.bank == 5   ? 0x4000
                             : item.line.bank == 2 ? 0x8000
                             : item.line.bank == 0 ? bank_address
                                                   : memory_end + item.line.bank * bank_size;
  return {start, start + length};
}

bool overlap(Span a, Span b) {
  // The first two tests rule out empty spans, which the other two would let through: 30000 to
  // 30000 lies within 29000 to 31000. Spans that only touch do not overlap, as the ends are
  // exclusive.
  return a.start < a.end && b.start < b.end && a.start < b.end && b.start < a.end;
}

std::string place_text(const DescribedItem& item) {
  // The last address is inclusive here, unlike Span's end: 6912 bytes at 16384 end at 23295. An
  // empty file counts as one byte, so that the text does not end before it starts.
  const std::int64_t end = item.line.address + std::max<std::int64_t>(item.file.length(), 1) - 1;
  std::string text = quoted_word(item.line.file) + " (" + number_text(item.line.address) + " to " +
                     number_text(end);
  if (item.line.kind == LineKind::bank) {
    text += " in bank " + number_text(item.line.bank);
    const Span span = memory_span(item);
    // Banks 5 and 2 can also be reached at their fixed place, where a clash with other items
    // arises, so the message gives both. 100 bytes at 49152 in bank 2 are also the memory at 32768
    // to 32867.
    if (span.start < bank_address) {
      text += ", the memory at " + number_text(span.start) + " to " +
              number_text(span.start + end - item.line.address);
    }
  }
  return text + ")";
}

// Works out what the loader has to do: a step for each screen, code and bank item in the order of
// their lines, and values for CLEAR and the start address where the loader's line gives none.
// Blocks and tape files get no step.
LoaderLine loader_line_of(const DescribedLine& loader, const std::deque<DescribedItem>& items) {
  LoaderLine line{.clear = loader.clear, .steps = {}, .run = loader.run.value_or(0)};
  std::optional<std::int64_t> lowest;
  std::optional<std::int64_t> first_code;
  for (const DescribedItem& item : items) {
    const LineKind kind = item.line.kind;
    if (kind == LineKind::screen) {
      line.steps.push_back({.kind = LoadKind::screen});
    } else if (kind == LineKind::code) {
      line.steps.push_back({.kind = LoadKind::code});
      // value_or supplies the item's own address the first time, so the minimum needs no special
      // case. Screens are left out, as they would pull CLEAR down into screen memory.
      lowest = std::min(lowest.value_or(item.line.address), item.line.address);
      first_code = first_code.value_or(item.line.address);
    } else if (kind == LineKind::bank) {
      line.steps.push_back({.kind = LoadKind::bank, .bank = item.line.bank});
      lowest = std::min(lowest.value_or(bank_address), bank_address);
    }
  }
  // CLEAR names the last address BASIC may use, hence one below the lowest item: code at 30000 and
  // a bank at 49152 give 29999.
  if (!line.clear && lowest) {
    line.clear = *lowest - 1;
  }
  // The test is on the loader's own line, not on line.run, so a typed 0 is kept. Without a code
  // item the start address stays 0.
  if (!loader.run && first_code) {
    line.run = *first_code;
  }
  return line;
}

// Memory that loaded items must keep out of; the text in what completes a message after
// "overlaps".
struct Reserved {
  Span span;
  std::string what;
};

std::vector<Reserved> reserved_areas(const LoaderLine& line, bool banks) {
  // The end of the loader is worked out from the line, so the line's steps, CLEAR and start
  // address must be settled before this call.
  const std::int64_t loader_end = loader_memory_end(line);
  std::vector<Reserved> areas{{{system_variables_start, loader_end},
                               number_text(system_variables_start) + " to " +
                                   number_text(loader_end - 1) +
                                   ", the system variables and the loader"}};
  // Without a bank item nothing is paged and this area is free to load over. A screen ends at
  // 23295, just below it.
  if (banks) {
    areas.push_back({{paging_area_start, system_variables_start},
                     "23296 to 23551, the 128K's paging code and BANKM"});
  }
  return areas;
}

// The machine stack, just below the CLEAR address. Between 32768 and 49151 it
// is in bank 2, which a bank item paged in at 49152 would load over it, and
// the loading returns through it. The room is ample for BASIC and the ROM's
// loader at the moment of LOAD.
constexpr std::int64_t stack_room = 256;

std::optional<Reserved> stack_area(const LoaderLine& line) {
  if (!line.clear || *line.clear < lowest_clear || *line.clear >= bank_address) {
    return std::nullopt;
  }
  // With CLEAR 40000 the area runs from 39745 to 40000. The span's end is one more, as Span
  // excludes it.
  const std::int64_t bottom = *line.clear + 1 - stack_room;
  return Reserved{{bottom, *line.clear + 1},
                  number_text(bottom) + " to " + number_text(*line.clear) +
                      ", the machine stack below the loader's CLEAR"};
}

// Where a stack that a bank item would page out is, if it is.
std::optional<std::string> stack_problem(const LoaderLine& line) {
  if (line.clear && *line.clear >= bank_address) {
    return "clear address " + number_text(*line.clear) +
           " is 49152 or above: a bank item would page the machine stack out";
  }
  if (!line.clear || *line.clear < lowest_clear) {
    return "the loader has no CLEAR (below 23999 it has none), so the machine stack stays at the "
           "top of memory, where a bank item would page it out";
  }
  // The stack is now below 49152 and stays in place when a bank is paged. A bank 5 or 2 item can
  // still load over it there, which the stack_area test in check_loaded_items finds.
  return std::nullopt;
}

// Checks each loadable item against the reserved areas, the stack, the typed CLEAR and the items
// before it. The loader argument holds what was typed, line the same with its defaults filled in.
// One item can raise several problems.
void check_loaded_items(const DescribedLine& loader, const LoaderLine& line,
                        const std::deque<DescribedItem>& items, Problems& problems) {
  const bool banks = std::ranges::any_of(
      items, [](const DescribedItem& item) { return item.line.kind == LineKind::bank; });
  const std::vector<Reserved> areas = reserved_areas(line, banks);
  const std::optional<Reserved> stack = stack_area(line);
  std::vector<const DescribedItem*> loaded;
  for (const DescribedItem& item : items) {
    if (!is_loadable(item.line.kind)) {
      continue;
    }
    const auto problem = [&](std::string text) {
      add_problem(problems, {item.line.number, std::move(text)});
    };
    const Span span = memory_span(item);
    for (const Reserved& area : areas) {
      if (overlap(span, area.span)) {
        problem(place_text(item) + " overlaps " + area.what);
      }
    }
    // Bank 2 starts at 32768, so with CLEAR 40000 an item there reaches the stack from 6978 bytes
    // on.
    if (item.line.kind == LineKind::bank && stack && overlap(span, stack->span)) {
      problem(place_text(item) + " overlaps " + stack->what);
    }
    // Only a typed CLEAR needs this test: the one worked out in loader_line_of is already below
    // the lowest code address.
    if (item.line.kind == LineKind::code && loader.clear && item.line.address <= *loader.clear) {
      problem(place_text(item) + " starts at or below the loader's clear address " +
              number_text(*loader.clear));
    }
    // Looking back at earlier items alone reports each clashing pair once, on the later line.
    for (const DescribedItem* earlier : loaded) {
      if (overlap(span, memory_span(*earlier))) {
        problem(place_text(item) + " overlaps " + place_text(*earlier) + " on line " +
                number_text(earlier->line.number));
      }
    }
    loaded.push_back(&item);
  }
  if (banks) {
    if (auto problem = stack_problem(line)) {
      add_problem(problems, {loader.number, std::move(*problem)});
    }
  }
}

void name_items(const DescriptionSource& source, DescribedTape& tape) {
  // Items are named before the loader, because the loader may borrow the name of the first
  // loadable one.
  for (DescribedItem& item : tape.items) {
    item.name = TapeName(item.line.name.value_or(base_name(item.line.file)));
    // A cut is noted only for a name given on the line; one taken from the file's name is
    // shortened without a warning.
    item.name_cut = item.line.name && item.name.cut();
  }
  if (!tape.loader) {
    return;
  }
  const auto first_loaded = std::ranges::find_if(
      tape.items, [](const DescribedItem& item) { return is_loadable(item.line.kind); });
  // The loader's own name comes first, then that of the first loadable item, then the
  // description's base name.
  tape.loader_name = TapeName(tape.loader->name.value_or(
      first_loaded != tape.items.end() ? std::string(first_loaded->name.text())
                                       : base_name(source.typed_name)));
}

void report(Console& console, const DescriptionSource& source, const Problems& problems) {
  for (const DescriptionProblem& problem : problems) {
    console.write_echoed_message(source.typed_name + ":" + number_text(problem.line) + ": " +
                                 problem.text);
  }
}

void warn_of_cut_names(Console& console, const DescribedTape& tape) {
  if (tape.loader && tape.loader->name && tape.loader_name.cut()) {
    console.write_message(messages::name_truncated);
  }
  for (const DescribedItem& item : tape.items) {
    if (item.name_cut) {
      console.write_message(messages::name_truncated);
    }
  }
}

}  // namespace

DescriptionSource read_description_source(platform::FileSystem& files,
                                          std::string_view typed_name) {
  DescriptionSource source{.typed_name = std::string(typed_name), .text = {}, .read = {}};
  MeasuredFile file;
  source.read = MeasuredFile::open(files, typed_name, file);
  TapeBytes bytes;
  // A Stop that tests true is a failure, so the bytes are read only after a successful open. After
  // a failed open the text is empty, and source.read tells that apart from an empty description.
  if (!source.read) {
    source.read = file.read_whole(bytes);
  }
  source.text.assign(bytes.begin(), bytes.end());
  return source;
}

// Works from the text alone and opens nothing. A file that two lines name is listed twice.
std::vector<std::string> described_file_names(const DescriptionSource& source) {
  std::vector<std::string> names;
  for (const DescribedLine& line : read_description(source.text).lines) {
    if (has_file(line.kind)) {
      names.push_back(reached_from_run(source.typed_name, line.file));
    }
  }
  return names;
}

Stop check_description(const RunSettings& settings, const DescriptionSource& source,
                       Console& console, platform::FileSystem& files, DescribedTape& tape) {
  // The failure kept by read_description_source surfaces here, before any use of a text that may
  // be incomplete.
  VORLENKA_TRY(Stop(source.read));
  // The description is read whole by now; the output must not replace it.
  if (names_same_file(files, source.typed_name, settings.output.typed)) {
    return raise_failure(Failure::file_already_open).about(settings.output.typed);
  }
  Description description = read_description(source.text);
  // A reference to the parser's own list, so its problems and those found below are reported
  // together.
  Problems& problems = description.problems;
  for (DescribedLine& line : description.lines) {
    if (line.kind == LineKind::loader) {
      // The first loader line counts; a later one is passed over here.
      if (!tape.loader) {
        tape.loader = line;
      }
      continue;
    }
    DescribedItem& item = tape.items.emplace_back();
    // The path must be built before the next statement moves the line away, and check_file needs
    // both in place.
    item.typed_file = reached_from_run(source.typed_name, line.file);
    item.line = std::move(line);
    check_file(settings, files, item, problems);
  }
  if (tape.loader) {
    // The order matters: the checks need the finished line, and loader_item needs the name that
    // name_items sets. Without a loader nothing is loaded by the tape's own BASIC, so places in
    // memory are not compared.
    const LoaderLine line = loader_line_of(*tape.loader, tape.items);
    check_loaded_items(*tape.loader, line, tape.items, problems);
    name_items(source, tape);
    tape.loader_bytes = loader_item(tape.loader_name, line);
  } else {
    name_items(source, tape);
  }
  if (!problems.empty()) {
    report(console, source, problems);
    return end_run(ExitStatus::error);
  }
  warn_of_cut_names(console, tape);
  return {};
}

void write_description_summary(Console& console, const RunSettings& settings,
                               const DescriptionSource& source, const DescribedTape& tape) {
  console.write_text(messages::summary_input);
  console.write_echo(settings.input.shown);
  console.write_text(" (");
  console.write_text(number_text(static_cast<std::int64_t>(source.text.size())));
  console.write_line(" bytes, a tape description)");
  write_files_summary(console, settings);  // a description has no -l screen
  if (tape.loader) {
    console.write_text(messages::summary_loader);
    console.write_echo(tape.loader_name.text());
    console.write_line(" (BASIC loader)");
  }
  for (const DescribedItem& item : tape.items) {
    const LineKind kind = item.line.kind;
    // The bracket stays open for each branch to close after its own details, as in " (6912 bytes,
    // load at address 16384)".
    const auto length = " (" + number_text(item.file.length()) + " bytes";
    if (kind == LineKind::block) {
      console.write_text(messages::summary_block);
      console.write_echo(item.line.file);
      console.write_line(length + ", flag " + number_text(item.line.flag) + ")");
    } else if (kind == LineKind::tape) {
      console.write_text(messages::summary_tape_file);
      console.write_echo(item.line.file);
      console.write_line(length + ")");
    } else {
      // Screen, code and bank are what is left here, since check_description keeps loader lines
      // out of tape.items.
      console.write_text(kind == LineKind::screen ? messages::summary_screen_item
                         : kind == LineKind::code ? messages::summary_code
                                                  : messages::summary_bank);
      console.write_echo(item.name.text());
      console.write_line(length + ", load at address " + number_text(item.line.address) +
                         (kind == LineKind::bank ? " in bank " + number_text(item.line.bank) : "") +
                         ")");
    }
  }
  console.write_line("");
}

TapeJob described_job(const RunSettings& settings, DescribedTape& tape) {
  TapeJob job{.output = settings.output.typed,
              .append = settings.append,
              .pieces = {},
              .verbose = settings.verbose,
              .audio = {}};
  if (settings.prepend) {
    job.pieces.emplace_back(CopiedFile{messages::progress_prepend, settings.prepend_file.typed});
  }
  // The loader goes ahead of the items, which follow in the order of their lines. Its steps were
  // built in that same order, so each LOAD meets the item meant for it.
  if (tape.loader) {
    job.pieces.emplace_back(MadeBytes{messages::progress_loader, tape.loader_bytes});
  }
  for (DescribedItem& item : tape.items) {
    switch (item.line.kind) {
      case LineKind::screen:
        job.pieces.emplace_back(
            FileItem{messages::progress_screen, item.name, item.line.address, item.file});
        break;
      case LineKind::code:
        job.pieces.emplace_back(
            FileItem{messages::progress_code, item.name, item.line.address, item.file});
        break;
      case LineKind::bank:
        job.pieces.emplace_back(
            FileItem{messages::progress_bank, item.name, item.line.address, item.file});
        break;
      case LineKind::block:
        // The cast keeps the low eight bits, so the flag must be from 0 to 255 to reach the tape
        // as the summary shows it.
        job.pieces.emplace_back(FileBlock{messages::progress_block,
                                          static_cast<std::uint8_t>(item.line.flag), item.file});
        break;
      case LineKind::tape:
        job.pieces.emplace_back(HeldTape{messages::progress_tape, item.file});
        break;
      case LineKind::loader:
        break;
    }
  }
  return job;
}

}  // namespace vorlenka
