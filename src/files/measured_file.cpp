/*
 * Opens a file, fixes its length, and reads exactly that many bytes or fails. open sets the handle
 * and the length that the reading methods use, so it must succeed before them, and they cannot
 * follow close.
 */
#include "files/measured_file.hpp"

#include <array>

namespace vorlenka {

Stop MeasuredFile::open(platform::FileSystem& files, std::string_view typed_name,
                        MeasuredFile& file) {
  VORLENKA_TRY(locate_file(files, typed_name, file.located_));
  if (!file.located_.facts.exists) {
    return raise_failure(Failure::file_not_found);
  }
  if (!file.located_.facts.regular) {
    return raise_failure(Failure::path_file_access_error);
  }
  VORLENKA_TRY(check(files.open(file.located_.path, platform::Access::read_only,
                                platform::Lock::shared, file.file_)));
  // Measuring through the open handle ties the length to the file held, not to its name.
  return check(file.file_->size(file.length_));
}

Stop MeasuredFile::read_whole(std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(length_));
  std::size_t got = 0;
  VORLENKA_TRY(check(file_->read_at(0, bytes, got)));
  // The file grew shorter since it was measured.
  if (got < bytes.size()) {
    return raise_failure(Failure::path_file_access_error);
  }
  return check_nothing_beyond();
}

Stop MeasuredFile::check_nothing_beyond() {
  std::array<std::uint8_t, 1> beyond{};
  std::size_t got = 0;
  // With a length of 10, offsets 0 to 9 are expected, so a byte at offset 10 is one too many.
  VORLENKA_TRY(check(file_->read_at(length_, beyond, got)));
  return got > 0 ? raise_failure(Failure::path_file_access_error) : Stop();
}

}  // namespace vorlenka
