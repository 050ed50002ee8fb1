#include "cli/command_line.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "cli/address_text.hpp"
#include "cli/run_text.hpp"
#include "console/messages.hpp"
#include "conversions/number_conversions.hpp"
#include "files/file_names.hpp"

namespace vorlenka {

namespace {

constexpr std::int32_t default_load_address = 49152;
constexpr std::int32_t rom_end = 16384;
constexpr std::size_t key_length = 2;

// The result points into the word's own text and must not outlive it. A word shorter than two
// characters comes back whole and so matches no option.
std::string_view key_of(std::string_view word) {
  return word.substr(0, key_length);
}

std::string_view value_of(std::string_view word) {
  // The size test is needed because substr throws when it starts past the end, as it would on a
  // word of one character.
  return word.size() > key_length ? word.substr(key_length) : std::string_view();
}

// An address of memory, from 1 to 65535, as -a and -r take it: an assembler's
// hexadecimal number, or else a number as read_number reads it, with nothing
// after it. A number that cannot be read names the word as typed.
Stop parse_address(const Name& word, std::int32_t& address, Console& console) {
  const std::string_view value = value_of(word.shown);
  if (const std::optional<std::int32_t> hex = assembler_hex_value(value)) {
    address = *hex;
  } else {
    double number = 0;
    std::size_t length = 0;
    VORLENKA_TRY(read_number(value, number, length).about(word.typed));
    VORLENKA_TRY(round_to_int32(number, address).about(word.typed));
    if (!nothing_after_number(value, length)) {
      return end_with_error(console, messages::invalid_address, word.typed);
    }
  }
  if (address < 1 || address > 65535) {
    return end_with_error(console, messages::invalid_address, word.typed);
  }
  return {};
}

Stop read_address(const Name& word, RunSettings& settings, Console& console) {
  std::int32_t address = 0;
  VORLENKA_TRY(parse_address(word, address, console));
  settings.load_address = address;
  // An address below 16384 is only warned of and stays in force.
  if (address < rom_end) {
    console.write_message(messages::rom_address);
  }
  return {};
}

// An empty value runs the code where it loads, once the whole line is read.
Stop read_run_address(const Name& word, RunSettings& settings, bool& run_at_load,
                      Console& console) {
  run_at_load = word.shown.size() <= key_length;
  if (run_at_load) {
    return {};
  }
  std::int32_t address = 0;
  VORLENKA_TRY(parse_address(word, address, console));
  settings.run_address = address;
  return {};
}

// A file option's name, or its warning when the word has no value.
void read_file_name(const Name& word, const messages::Message& without_name, Name& file,
                    bool& given, Console& console) {
  if (word.shown.size() <= key_length) {
    console.write_message(without_name);
    return;
  }
  file = {std::string(value_of(word.shown)), std::string(value_of(word.typed))};
  given = true;
}

// The options whose item a description gives on each of its lines instead.
bool is_item_option(std::string_view key) {
  return key == "-S" || key == "-A" || key == "-R" || key == "-L";
}

Stop read_option(const Name& word, RunSettings& settings, bool& run_at_load, Console& console) {
  const std::string_view key = key_of(word.shown);
  if (key == "-S") {
    settings.tape_name = value_of(word.shown);
  } else if (key == "-A") {
    return read_address(word, settings, console);
  } else if (key == "-R") {
    return read_run_address(word, settings, run_at_load, console);
  } else if (key == "-P") {
    read_file_name(word, messages::prepend_without_name, settings.prepend_file, settings.prepend,
                   console);
  } else if (key == "-L") {
    read_file_name(word, messages::screen_without_name, settings.screen_file, settings.screen,
                   console);
  } else if (key == "-W") {
    read_file_name(word, messages::audio_without_name, settings.audio_file, settings.audio,
                   console);
  } else if (key == "-V") {
    settings.verbose = true;
  } else if (key == "-E") {
    settings.append = true;
  } else if (key == "-T") {
    settings.described = true;
  } else if (key == "-Q") {
    settings.quiet = true;  // the console went quiet before the first word was read
  } else {
    console.write_message(messages::invalid_option_start, key, messages::invalid_option_end);
  }
  return {};
}

// The prepend file and the loading screen must be neither the input nor the
// output: by name, and by the file the names reach under any spelling.
bool conflicts(const Name& file, bool given, const RunSettings& settings,
               platform::FileSystem& files) {
  if (file.shown == settings.input.shown || file.shown == settings.output.shown) {
    return true;
  }
  return given && (names_same_file(files, file.typed, settings.input.typed) ||
                   names_same_file(files, file.typed, settings.output.typed));
}

// The audio file is one of the run's files: none of the others may be it.
bool audio_conflicts(const RunSettings& settings, platform::FileSystem& files) {
  const Name& audio = settings.audio_file;
  const auto is = [&](const Name& file, bool given) {
    return given && (audio.shown == file.shown || names_same_file(files, audio.typed, file.typed));
  };
  return settings.audio &&
         (conflicts(audio, true, settings, files) || is(settings.prepend_file, settings.prepend) ||
          is(settings.screen_file, settings.screen));
}

// The words of a command tail: the input's and the output's names, then the
// options; a last rest of one character is no word.
struct CommandWords {
  Name input;
  Name output;
  std::vector<Name> options;
};

CommandWords read_words(const CommandTail& tail) {
  TailReader reader(tail);
  CommandWords words{.input = reader.take_word(), .output = reader.take_word(), .options = {}};
  while (reader.rest().size() >= 2) {
    words.options.push_back(reader.take_word());
  }
  return words;
}

// The options whose value names a file the run opens.
bool names_a_file(const Name& option) {
  const std::string_view key = key_of(option.shown);
  return (key == "-P" || key == "-L" || key == "-W") && option.shown.size() > key_length;
}

}  // namespace

Name TailReader::take_word() {
  // With the text "IN OUT -R" and breaks at 2 and 6, the calls give "IN", "OUT" and "-R", leaving
  // the position at 3, 7 and 9. A blank not listed in the breaks stays inside its word.
  const bool at_break = next_break_ < tail_.breaks.size();
  const std::size_t end = at_break ? tail_.breaks[next_break_] : tail_.text.size();
  Name word{tail_.text.substr(position_, end - position_),
            tail_.typed.substr(position_, end - position_)};
  if (at_break) {
    position_ = end + 1;
    ++next_break_;
  } else {
    position_ = end;
  }
  return word;
}

bool asks_for_quiet(const CommandTail& tail) {
  return has_option(tail, "-Q");
}

bool has_option(const CommandTail& tail, std::string_view key) {
  return std::ranges::any_of(read_words(tail).options,
                             [key](const Name& option) { return key_of(option.shown) == key; });
}

Stop read_command_line(const CommandTail& tail, RunSettings& settings, Console& console,
                       platform::FileSystem& files) {
  CommandWords words = read_words(tail);
  settings.input = std::move(words.input);
  settings.output = std::move(words.output);
  if (settings.input.shown == settings.output.shown) {
    return end_with_error(console, messages::same_names, settings.output.typed);
  }
  if (settings.output.shown.empty()) {
    return end_with_error(console, messages::missing_output);
  }
  settings.load_address = default_load_address;
  settings.tape_name = settings.input.shown;

  const auto first_given = [&words](auto is_key) {
    return std::ranges::find_if(words.options,
                                [&](const Name& option) { return is_key(key_of(option.shown)); });
  };
  const auto item_option = first_given(is_item_option);
  if (first_given([](std::string_view key) { return key == "-T"; }) != words.options.end() &&
      item_option != words.options.end()) {
    return end_with_error(console, messages::description_conflict, item_option->typed);
  }

  bool run_at_load = false;  // as the last -r says
  for (const Name& option : words.options) {
    VORLENKA_TRY(read_option(option, settings, run_at_load, console));
  }
  if (run_at_load) {
    settings.run_address = settings.load_address;
  }

  if (conflicts(settings.prepend_file, settings.prepend, settings, files)) {
    return end_with_error(console, messages::prepend_conflict, settings.prepend_file.typed);
  }
  if (conflicts(settings.screen_file, settings.screen, settings, files)) {
    return end_with_error(console, messages::screen_conflict, settings.screen_file.typed);
  }
  if (audio_conflicts(settings, files)) {
    return end_with_error(console, messages::audio_conflict);
  }
  return {};
}

std::vector<std::string> named_files(const CommandTail& tail) {
  const CommandWords words = read_words(tail);
  std::vector<std::string> names{words.input.typed, words.output.typed};
  for (const Name& option : words.options) {
    if (names_a_file(option)) {
      names.emplace_back(value_of(option.typed));
    }
  }
  return names;
}

}  // namespace vorlenka
