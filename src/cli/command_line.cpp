#include "cli/command_line.hpp"

#include "console/messages.hpp"
#include "conversions/number_conversions.hpp"
#include "tape/file_names.hpp"

namespace vorlenka {

namespace {

constexpr std::int32_t default_load_address = 49152;
constexpr std::int32_t rom_end = 16384;
constexpr std::size_t key_length = 2;

Stop end_with_error(Console& console, std::string_view message) {
  console.write_line(message);
  return end_run(ExitStatus::error);
}

std::string_view key_of(std::string_view word) {
  return word.substr(0, key_length);
}

std::string_view value_of(std::string_view word) {
  return word.size() > key_length ? word.substr(key_length) : std::string_view();
}

// An address of memory, from 1 to 65535, as -a and -r take it.
Stop parse_address(const Word& word, std::int32_t& address, Console& console) {
  double number = 0;
  if (const Stop stop = read_number(value_of(word.text), number)) {
    return stop;
  }
  if (const Stop stop = round_to_int32(number, address)) {
    return stop;
  }
  if (address < 1 || address > 65535) {
    return end_with_error(console, messages::invalid_address);
  }
  return {};
}

Stop read_address(const Word& word, RunSettings& settings, Console& console) {
  std::int32_t address = 0;
  if (const Stop stop = parse_address(word, address, console)) {
    return stop;
  }
  settings.load_address = address;
  if (address < rom_end) {
    console.write_line(messages::rom_address);
    console.write_line("");
  }
  return {};
}

// An empty value runs the code where it loads, once the whole line is read.
Stop read_run_address(const Word& word, RunSettings& settings, Console& console) {
  settings.run = 1;
  settings.run_address = 0;
  if (word.text.size() <= key_length) {
    return {};
  }
  return parse_address(word, settings.run_address, console);
}

void read_prepend(const Word& word, RunSettings& settings, Console& console) {
  if (word.text.size() <= key_length) {
    console.write_line(messages::prepend_without_name);
    console.write_line("");
    return;
  }
  settings.prepend_name = value_of(word.text);
  settings.prepend_typed = value_of(word.typed);
  settings.prepend = 1;
}

Stop read_option(const Word& word, RunSettings& settings, Console& console) {
  const std::string_view key = key_of(word.text);
  if (key == "-S") {
    settings.tape_name = value_of(word.text);
  } else if (key == "-A") {
    return read_address(word, settings, console);
  } else if (key == "-R") {
    return read_run_address(word, settings, console);
  } else if (key == "-P") {
    read_prepend(word, settings, console);
  } else if (key == "-V") {
    settings.verbose = 1;
  } else if (key == "-E") {
    settings.append = 1;
  } else {
    console.write_text(messages::invalid_option_start);
    console.write_echo(key);
    console.write_line(messages::invalid_option_end);
    console.write_line("");
  }
  return {};
}

// The prepend file must be neither the input nor the output: by name, and by
// the file the names reach under any spelling.
bool prepend_conflicts(const RunSettings& settings, platform::FileSystem& files) {
  if (settings.prepend_name == settings.input_name ||
      settings.prepend_name == settings.output_name) {
    return true;
  }
  return settings.prepend == 1 &&
         (names_same_file(files, settings.prepend_typed, settings.input_typed) ||
          names_same_file(files, settings.prepend_typed, settings.output_typed));
}

}  // namespace

Word TailReader::take_word() {
  const bool at_break = next_break_ < tail_.breaks.size();
  const std::size_t end = at_break ? tail_.breaks[next_break_] : tail_.text.size();
  const Word word{std::string_view(tail_.text).substr(position_, end - position_),
                  std::string_view(tail_.typed).substr(position_, end - position_)};
  if (at_break) {
    position_ = end + 1;
    ++next_break_;
  } else {
    position_ = end;
  }
  return word;
}

Stop read_command_line(const CommandTail& tail, RunSettings& settings, Console& console,
                       platform::FileSystem& files) {
  TailReader reader(tail);
  const Word input = reader.take_word();
  const Word output = reader.take_word();
  settings.input_name = input.text;
  settings.input_typed = input.typed;
  settings.output_name = output.text;
  settings.output_typed = output.typed;
  if (settings.input_name == settings.output_name) {
    return end_with_error(console, messages::same_names);
  }
  if (settings.output_name.empty()) {
    return end_with_error(console, messages::missing_output);
  }
  settings.load_address = default_load_address;
  settings.tape_name = settings.input_name;

  while (reader.rest().size() >= 2) {
    if (const Stop stop = read_option(reader.take_word(), settings, console)) {
      return stop;
    }
  }
  // A last rest of one character is dropped without a word.
  if (settings.run == 1 && settings.run_address == 0) {
    settings.run_address = settings.load_address;
  }

  if (prepend_conflicts(settings, files)) {
    console.write_line(messages::prepend_conflict);
    console.write_line("");
    return end_run(ExitStatus::error);
  }
  return {};
}

}  // namespace vorlenka
