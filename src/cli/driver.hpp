#pragma once

#include <string_view>

#include "console/failure.hpp"
#include "platform/console_port.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// One run of the program, from the banner to its end, on the command tail as
// typed after the program's name. Gives the exit status.
ExitStatus run_program(std::string_view raw_tail, platform::ConsolePort& port,
                       platform::FileSystem& files);

}  // namespace vorlenka
