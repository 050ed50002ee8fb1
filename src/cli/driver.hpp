#pragma once

#include <string_view>

#include "common/failure.hpp"
#include "conversions/text_conversions.hpp"
#include "platform/console_port.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// One run of the program, from the banner to its end, on the arguments typed
// after the program's name. Gives the exit status.
ExitStatus run_program(Arguments arguments, platform::ConsolePort& port,
                       platform::FileSystem& files);

// The same on a tail typed as one text, each of its blanks between two arguments.
ExitStatus run_program(std::string_view typed_tail, platform::ConsolePort& port,
                       platform::FileSystem& files);

}  // namespace vorlenka
