#include "files/measured_file.hpp"

#include <array>
#include <span>

namespace vorlenka {

Stop MeasuredFile::open(platform::FileSystem& files, std::string_view typed_name,
                        MeasuredFile& file) {
  file.typed_name_ = typed_name;
  return file.open_located(files).about(typed_name);
}

Stop MeasuredFile::read_whole(std::vector<std::uint8_t>& bytes) {
  return read_measured(bytes).about(typed_name_);
}

Stop MeasuredFile::check_nothing_beyond() {
  return check_end().about(typed_name_);
}

Stop MeasuredFile::open_located(platform::FileSystem& files) {
  VORLENKA_TRY(locate_file(files, typed_name_, located_));
  if (!located_.facts.exists) {
    return raise_failure(Failure::file_not_found);
  }
  if (!located_.facts.regular) {
    return raise_failure(Failure::path_file_access_error);
  }
  VORLENKA_TRY(
      check(files.open(located_.path, platform::Access::read_only, platform::Lock::shared, file_)));
  return check(file_->size(length_));
}

Stop MeasuredFile::read_measured(std::vector<std::uint8_t>& bytes) {
  const std::size_t before = bytes.size();
  bytes.resize(before + static_cast<std::size_t>(length_));
  const std::span<std::uint8_t> into = std::span(bytes).subspan(before);
  std::size_t got = 0;
  VORLENKA_TRY(check(file_->read_at(0, into, got)));
  // The file grew shorter since it was measured.
  if (got < into.size()) {
    return raise_failure(Failure::path_file_access_error);
  }
  return check_end();
}

Stop MeasuredFile::check_end() {
  std::array<std::uint8_t, 1> beyond{};
  std::size_t got = 0;
  VORLENKA_TRY(check(file_->read_at(length_, beyond, got)));
  return got > 0 ? raise_failure(Failure::path_file_access_error) : Stop();
}

}  // namespace vorlenka
